#include "shell/fake/fake.hpp"

#include <gtest/gtest.h>

using namespace shell;
using namespace std::chrono_literals;
using shell::fake::FakeBackend;

namespace {

std::shared_ptr<const Context> context_with(PermissionTable table)
{
    auto context = std::make_shared<Context>();
    context->product_name = "Velnor Mail";
    context->permissions = std::move(table);
    return context;
}

PermissionTable mail_table()
{
    PermissionTable table;
    PermissionEntry mailbox { true, std::string("https://mail.test"), { "mail", "mail-*" } };
    table.commands.push_back({ "echo", { mailbox } });
    table.commands.push_back({ "unknown_to_app", { mailbox } });
    table.commands.push_back({ CMD_EVENT_LISTEN, { mailbox } });
    table.commands.push_back({ CMD_EVENT_UNLISTEN, { mailbox } });
    table.commands.push_back({ CMD_DIALOG_MESSAGE, { mailbox } });
    return table;
}

struct Started {
    std::shared_ptr<FakeBackend> fake;
    App app;
};

Started start(Builder builder = {})
{
    auto fake = FakeBackend::create();
    auto app = builder.build(fake, context_with(mail_table()));
    EXPECT_TRUE(app.ok());
    fake->run([](App, const RunEvent&) {});
    return { fake, *app };
}

WindowConfig window_config(std::string label, std::string url)
{
    WindowConfig config;
    config.label = std::move(label);
    config.url = std::move(url);
    return config;
}

} // namespace

TEST(LabelPattern, MatchesWholeLabel)
{
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        { "mail", "mail", true },
        { "mail", "mail-2", false },
        { "mail-*", "mail-2", true },
        { "mail-*", "mail-", true },
        { "mail-*", "mailbox", false },
        { "email-*", "email-3", true },
        { "email-*", "mail-3", false },
        { "*", "", true },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

TEST(Bridge, ChecksPermissionBeforeAnything)
{
    int calls = 0;
    Builder builder;
    builder.invoke_handler([&](App, Invoke& invoke) {
        if (invoke.command != "echo")
            return false;
        ++calls;
        invoke.responder.resolve(std::get<Json>(invoke.body));
        return true;
    });
    auto [fake, app] = start(std::move(builder));

    auto allowed = fake->invoke("mail-2", "https://mail.test", "echo", Json { { "x", 1 } });
    EXPECT_TRUE(allowed->resolved());
    EXPECT_EQ(allowed->json(), (Json { { "x", 1 } }));

    struct Refused {
        const char* label;
        const char* origin;
        const char* command;
    };
    const Refused refused[] = {
        { "email-1", "velnor://localhost", "echo" }, // window pattern
        { "mail", "https://other.test", "echo" }, // origin
        { "mail", "http://mail.test", "echo" }, // scheme is part of the origin
        { "mail", "https://mail.test:8443", "echo" }, // and so is the port
        { "mail", "null", "echo" }, // sandboxed or data: frames
        { "mail", "", "echo" }, { "mail", "https://mail.test", "no_such" }, // not in the table at all
    };
    for (const auto& r : refused) {
        auto answer = fake->invoke(r.label, r.origin, r.command);
        EXPECT_TRUE(answer->rejected()) << r.label << " " << r.origin;
        EXPECT_EQ(answer->json(), Json(std::string("Command ") + r.command + " not allowed by ACL"));
    }
    EXPECT_EQ(calls, 1);

    auto unknown = fake->invoke("mail", "velnor://localhost", "unknown_to_app");
    EXPECT_EQ(unknown->json(), Json("Command unknown_to_app not found"));
}

TEST(Bridge, ListenRegistryFollowsThePage)
{
    auto [fake, app] = start();
    auto listen = fake->invoke("mail", "https://mail.test", CMD_EVENT_LISTEN, Json { { "event", "velnor://x" } });
    ASSERT_TRUE(listen->resolved());
    auto missing = fake->invoke("mail", "https://mail.test", CMD_EVENT_LISTEN, Json::object());
    EXPECT_TRUE(missing->rejected());
    auto refused = fake->invoke("email-1", "velnor://localhost", CMD_EVENT_LISTEN, Json { { "event", "velnor://x" } });
    EXPECT_EQ(refused->json(), Json(std::string("Command ") + CMD_EVENT_LISTEN + " not allowed by ACL"));
}

TEST(Bridge, MessageDialogAnswersFromDialogThread)
{
    auto [fake, app] = start();
    fake->answer_message(true);
    auto answer = fake->invoke("mail", "https://mail.test", CMD_DIALOG_MESSAGE,
        Json { { "title", "T" }, { "message", "M" }, { "okLabel", "Yes" }, { "cancelLabel", "No" } });
    ASSERT_TRUE(fake->wait_until([&] { return answer->ready(); }));
    EXPECT_EQ(answer->json(), Json(true));
    ASSERT_EQ(fake->message_dialogs().size(), 1u);
    EXPECT_EQ(fake->message_dialogs()[0].ok_label, "Yes");
}

TEST(Responder, AnswersOnceAndNeverLeavesThePromisePending)
{
    std::vector<Responder::Answer> answers;
    {
        Responder responder([&](Responder::Answer a) { answers.push_back(std::move(a)); });
        responder.resolve(Json(1));
        responder.reject(Json("late"));
    }
    {
        Responder dropped([&](Responder::Answer a) { answers.push_back(std::move(a)); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Responder::Value>(answers[0]));
    EXPECT_TRUE(std::holds_alternative<Responder::Failure>(answers[1]));
}

TEST(Windows, LabelsAreUniqueAndWorkIsCarriedToTheMainThread)
{
    auto [fake, app] = start();
    ASSERT_TRUE(app->build_window(window_config("mail", "https://mail.test/")).ok());
    auto again = app->build_window(window_config("mail", "https://mail.test/"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "a webview with label `mail` already exists");

    // A worker's window request waits until the main thread runs it.
    std::atomic<bool> shown = false;
    app->spawn([app = app, &shown] {
        auto window = app->window("mail");
        if (window && window->show().ok())
            shown = true;
    });
    ASSERT_TRUE(fake->wait_until([&] { return shown.load(); }));
    EXPECT_TRUE(fake->find("mail")->visible);
}

TEST(Windows, SyncCallFromWorkerWakesWhenLoopEnds)
{
    auto [fake, app] = start();
    fake->stop();
    std::atomic<bool> returned = false;
    std::thread worker([app = app, &returned] {
        auto built = app->build_window(window_config("mail", "https://mail.test/"));
        returned = !built.ok();
    });
    worker.join();
    EXPECT_TRUE(returned);
}

TEST(Timers, RunOnTheVirtualClock)
{
    auto [fake, app] = start();
    std::vector<int> order;
    ASSERT_TRUE(app->run_on_main_after(400ms, [&] { order.push_back(400); }).ok());
    ASSERT_TRUE(app->run_on_main_after(100ms, [&] { order.push_back(100); }).ok());
    fake->advance(399ms);
    EXPECT_EQ(order, (std::vector<int> { 100 }));
    fake->advance(1ms);
    EXPECT_EQ(order, (std::vector<int> { 100, 400 }));
}

TEST(Menus, InsertChecksTheIndex)
{
    MenuBar bar;
    EXPECT_TRUE(bar.insert(0, MenuItem::submenu("A", {})).ok());
    EXPECT_FALSE(bar.insert(2, MenuItem::submenu("B", {})).ok());
    EXPECT_FALSE(insert_item(bar.entries[0], 1, MenuItem::separator()).ok());
    EXPECT_TRUE(insert_item(bar.entries[0], 0, MenuItem::separator()).ok());
}

TEST(Opener, AWaitedOpenerIsRecordedAndEndsAsQueued)
{
    auto [fake, app] = start();
    fake->answer_opener(false);
    std::vector<bool> ended;
    std::thread opener([app = app, &ended] {
        for (const char* url : { "https://a.test/", "https://b.test/" })
            ended.push_back(app->open_url_and_wait(url).ok());
    });
    opener.join();
    EXPECT_EQ(ended, (std::vector<bool> { false, true }));
    EXPECT_EQ(fake->opened_urls(), (std::vector<std::string> { "https://a.test/", "https://b.test/" }));
}

TEST(Windows, LoadingLastsFromAPageLoadsStartToItsFinish)
{
    auto [fake, app] = start();
    ASSERT_TRUE(app->build_window(window_config("mail", "https://mail.test/")).ok());
    auto mail = *app->window("mail");
    EXPECT_EQ(mail.is_loading().value(), false);
    fake->page_load("mail", PageLoad::Stage::Started);
    EXPECT_EQ(mail.is_loading().value(), true);
    fake->page_load("mail", PageLoad::Stage::Finished);
    EXPECT_EQ(mail.is_loading().value(), false);
}

TEST(Downloads, RunAsTheGtkBackendRunsThem)
{
    auto [fake, app] = start();
    const auto folder = fake->cache_root() / "downloads";
    std::filesystem::create_directories(folder);
    std::vector<std::string> finished;
    auto config = window_config("mail", "https://mail.test/");
    config.on_download_requested = [&](Window, DownloadRequested& request) {
        request.destination = folder / request.destination.filename();
        return request.url != "https://mail.test/refused";
    };
    config.on_download_finished = [&](Window, const DownloadFinished& finish) {
        finished.push_back(std::to_string(finish.id) + " " + finish.url + " "
            + (finish.path ? finish.path->filename().string() : "-") + " " + (finish.success ? "1" : "0"));
    };
    ASSERT_TRUE(app->build_window(std::move(config)).ok());

    // Each download has its own id; its destination is created before anything is written.
    auto first = fake->request_download("mail", "https://mail.test/a", "a.txt");
    auto second = fake->request_download("mail", "https://mail.test/a", "b.txt");
    EXPECT_EQ(first.destination, folder / "a.txt");
    EXPECT_TRUE(std::filesystem::exists(folder / "a.txt"));
    EXPECT_NE(first.id, second.id);
    // A refused download's finish follows from the main loop.
    auto refused = fake->request_download("mail", "https://mail.test/refused", "c.txt");
    EXPECT_FALSE(refused.destination);
    EXPECT_TRUE(finished.empty());
    fake->drain();
    // A destination that exists already ends the download without a finish.
    auto taken = fake->request_download("mail", "https://mail.test/a", "a.txt");
    EXPECT_FALSE(taken.destination);
    fake->finish_download(taken.id, true);
    fake->finish_download(second.id, false);
    fake->finish_download(first.id, true);
    fake->finish_download(first.id, true);
    EXPECT_EQ(finished,
        (std::vector<std::string> { std::to_string(refused.id) + " https://mail.test/refused - 0",
            std::to_string(second.id) + " https://mail.test/a b.txt 0",
            std::to_string(first.id) + " https://mail.test/a a.txt 1" }));
}
