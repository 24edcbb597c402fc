#include "shell/fake/fake.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
    // Runs with an empty event handler; each test then steps the loop itself.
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
    // A pattern must cover the whole label, and "*" matches any run of characters, even an empty
    // one. So "mail-*" takes "mail-" but not "mailbox", "email-*" is not met by "mail-3", and
    // "a*b*c" fails on "axxbyy" because the final c must end the label.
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
    // The pattern and label are streamed so that a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

TEST(Bridge, TheSchemeAndThePortArePartOfTheOrigin)
{
    int calls = 0;
    Builder builder;
    builder.invoke_handler([&](App, Invoke& invoke) {
        ++calls;
        invoke.responder.resolve(Json());
        return true;
    });
    // The handler counts its calls so the test can show that refused calls never reach it.
    auto [fake, app] = start(std::move(builder));

    // Granted to https://mail.test alone.
    for (const char* origin : { "http://mail.test", "https://mail.test:8443" }) {
        // Each origin shares the grant's host: one differs only in scheme, the other only in port.
        // Both are refused with the ACL message.
        auto answer = fake->invoke("mail", origin, "echo");
        EXPECT_TRUE(answer->rejected()) << origin;
        EXPECT_EQ(answer->json(), Json("Command echo not allowed by ACL")) << origin;
    }
    // Zero calls shows the refusal comes before the invoke handler.
    EXPECT_EQ(calls, 0);
}

TEST(Bridge, ListenNeedsAnEventAndIsJudgedLikeAnyCall)
{
    auto [fake, app] = start();
    // The args are an empty object with no "event", so the listen is rejected.
    auto missing = fake->invoke("mail", "https://mail.test", CMD_EVENT_LISTEN, Json::object());
    EXPECT_TRUE(missing->rejected());
    auto refused = fake->invoke("email-1", "velnor://localhost", CMD_EVENT_LISTEN, Json { { "event", "velnor://x" } });
    EXPECT_EQ(refused->json(), Json(std::string("Command ") + CMD_EVENT_LISTEN + " not allowed by ACL"));
}

TEST(Bridge, ListenersAreBoundedPerPageAndByNameLengthAndThoseHeldStay)
{
    auto [fake, app] = start();
    // Two windows, so that listener counts can be shown to be kept per page.
    for (const char* label : { "mail", "mail-2" })
        ASSERT_TRUE(app->build_window(window_config(label, "https://mail.test/")).ok());
    // Fake is captured through an init-capture because C++17 cannot capture a structured binding
    // directly.
    const auto listen = [&fake = fake](const std::string& label, const std::string& event) {
        return fake->invoke(label, "https://mail.test", CMD_EVENT_LISTEN, Json { { "event", event } });
    };
    const std::string too_long = "invalid args `event` for command `listen`: an event name is at most "
        + std::to_string(EVENT_NAME_LIMIT) + " bytes";
    const std::string too_many
        = "a page listens with at most " + std::to_string(LISTENERS_PER_PAGE) + " listeners; unlisten one first";

    // Names: the longest allowed is kept, one byte more and a megabyte are refused.
    const std::string longest(EVENT_NAME_LIMIT, 'n');
    // A name of exactly EVENT_NAME_LIMIT bytes is accepted and already fills one of mail's
    // listener slots.
    EXPECT_TRUE(listen("mail", longest)->resolved());
    for (const auto& name : { longest + "n", std::string(1 << 20, 'n') }) {
        auto refused = listen("mail", name);
        EXPECT_TRUE(refused->rejected()) << name.size();
        EXPECT_EQ(refused->json(), Json(too_long)) << name.size();
        // A refused name leaves no listener behind.
        EXPECT_FALSE(fake->page_listens("mail", name));
    }

    // Count: the page fills its listeners; the next is refused, another page's are its own.
    std::vector<std::uint64_t> ids;
    // Starts at 1 because the longest-name listener already holds one slot. With a limit of N,
    // this adds N-1 more, and the page then holds N.
    for (std::size_t i = 1; i < LISTENERS_PER_PAGE; ++i) {
        auto answer = listen("mail", "velnor://e" + std::to_string(i));
        ASSERT_TRUE(answer->resolved()) << i;
        // A resolved listen answers with a numeric id, which unlisten takes later.
        ids.push_back(answer->json().get<std::uint64_t>());
    }
    auto refused = listen("mail", "velnor://one-more");
    EXPECT_EQ(refused->json(), Json(too_many));
    EXPECT_FALSE(fake->page_listens("mail", "velnor://one-more"));
    // The same name on mail-2 is accepted, since the bound is per page.
    EXPECT_TRUE(listen("mail-2", "velnor://one-more")->resolved());
    // Nothing held was lost to the refusals.
    EXPECT_TRUE(fake->page_listens("mail", longest));
    for (std::size_t i = 1; i < LISTENERS_PER_PAGE; ++i)
        EXPECT_TRUE(fake->page_listens("mail", "velnor://e" + std::to_string(i))) << i;

    // Unlistening one makes room for one.
    EXPECT_TRUE(fake->invoke("mail", "https://mail.test", CMD_EVENT_UNLISTEN, Json { { "id", ids[0] } })->resolved());
    // Unlistening ids[0] freed exactly one slot, so this listen fits and the next one is refused
    // again.
    EXPECT_TRUE(listen("mail", "velnor://one-more")->resolved());
    EXPECT_EQ(listen("mail", "velnor://two-more")->json(), Json(too_many));
    // A new page starts with none.
    fake->page_load("mail", PageLoad::Stage::Started, "https://mail.test/next");
    // A Started load with a new URL followed by a commit is a navigation to a new document. It
    // clears mail's listeners, while mail-2's stay.
    fake->page_committed("mail");
    EXPECT_TRUE(listen("mail", "velnor://two-more")->resolved());
    EXPECT_TRUE(fake->page_listens("mail-2", "velnor://one-more"));
}

TEST(Bridge, OpenMessageDialogsAreBoundedPerWindowAndEachOpenOneIsAnswered)
{
    auto [fake, app] = start();
    const auto ask = [&fake = fake](const std::string& label, const std::string& message) {
        return fake->invoke(label, "https://mail.test", CMD_DIALOG_MESSAGE, Json { { "message", message } });
    };
    // Held dialogs stay open with their answers pending, so mail's count can fill up.
    fake->hold_message_dialogs(true);
    // Queues N true answers before any dialog is asked.
    for (std::size_t i = 0; i < MESSAGE_DIALOGS_PER_WINDOW; ++i)
        fake->answer_message(true);
    std::vector<std::shared_ptr<fake::PageAnswer>> open;
    for (std::size_t i = 0; i < MESSAGE_DIALOGS_PER_WINDOW; ++i)
        open.push_back(ask("mail", "question " + std::to_string(i)));
    auto refused = ask("mail", "one too many");
    ASSERT_TRUE(refused->rejected());
    EXPECT_EQ(refused->json(),
        Json("a window shows at most " + std::to_string(MESSAGE_DIALOGS_PER_WINDOW)
            + " message dialogs at once; answer one first"));
    // Another window's dialogs are its own.
    auto other = ask("mail-2", "elsewhere");
    // The count is mail's N plus mail-2's one; the refused dialog was never recorded, as the loop
    // below checks.
    EXPECT_EQ(fake->message_dialogs().size(), MESSAGE_DIALOGS_PER_WINDOW + 1);
    for (const auto& dialog : fake->message_dialogs())
        EXPECT_NE(dialog.message, "one too many");

    // Every open dialog is still answered, and answered ones make room again.
    EXPECT_FALSE(open[0]->ready());
    // Until now every answer was pending because the dialogs were held.
    fake->hold_message_dialogs(false);
    // wait_until drains the loop between checks, so answers coming back from dialog threads reach
    // the page answers.
    ASSERT_TRUE(fake->wait_until([&] {
        return other->ready() && std::all_of(open.begin(), open.end(), [](const auto& a) { return a->ready(); });
    }));
    for (const auto& answer : open)
        EXPECT_EQ(answer->json(), Json(true));
    // Once mail's dialogs are answered, its count has room again and a new dialog is accepted.
    auto again = ask("mail", "after the answers");
    ASSERT_TRUE(fake->wait_until([&] { return again->ready(); }));
    EXPECT_TRUE(again->resolved());
}

TEST(Bridge, MessageDialogAnswersFromDialogThread)
{
    auto [fake, app] = start();
    // Queues the answer the fake dialog will give before the call is made.
    fake->answer_message(true);
    auto answer = fake->invoke("mail", "https://mail.test", CMD_DIALOG_MESSAGE,
        Json { { "title", "T" }, { "message", "M" }, { "okLabel", "Yes" }, { "cancelLabel", "No" } });
    // The answer arrives from another thread, so the test waits rather than checking at once.
    ASSERT_TRUE(fake->wait_until([&] { return answer->ready(); }));
    EXPECT_EQ(answer->json(), Json(true));
    ASSERT_EQ(fake->message_dialogs().size(), 1u);
    // The page's okLabel argument shows up in the dialog record as ok_label.
    EXPECT_EQ(fake->message_dialogs()[0].ok_label, "Yes");
}

TEST(Responder, AnswersOnceAndNeverLeavesThePromisePending)
{
    std::vector<Responder::Answer> answers;
    {
        // The reject after the resolve is ignored: only the first answer reaches the callback.
        Responder responder([&](Responder::Answer a) { answers.push_back(std::move(a)); });
        responder.resolve(Json(1));
        responder.reject(Json("late"));
    }
    {
        // A Responder destroyed without an answer still answers, with a Failure, so the page's
        // promise is settled; that is answers[1].
        Responder dropped([&](Responder::Answer a) { answers.push_back(std::move(a)); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Responder::Value>(answers[0]));
    EXPECT_TRUE(std::holds_alternative<Responder::Failure>(answers[1]));
}

TEST(Windows, WorkIsCarriedToTheMainThread)
{
    auto [fake, app] = start();
    ASSERT_TRUE(app->build_window(window_config("mail", "https://mail.test/")).ok());

    // A worker's window request waits until the main thread runs it.
    std::atomic<bool> shown = false;
    // The lambda runs off the main thread, and its show waits until the main thread runs the
    // request, which happens only while wait_until drains below.
    app->spawn([app = app, &shown] {
        auto window = app->window("mail");
        if (window && window->show().ok())
            shown = true;
    });
    // Without the draining inside wait_until, the worker's request would never run and shown would
    // stay false.
    ASSERT_TRUE(fake->wait_until([&] { return shown.load(); }));
    // find returns the fake's record of the window, where the show is seen.
    EXPECT_TRUE(fake->find("mail")->visible);
}

TEST(Windows, PoliciesAreAskedWithTheActionAndUnsetOnesAllowNavigationsButNoNewWindow)
{
    auto [fake, app] = start();
    ASSERT_TRUE(app->build_window(window_config("bare", "https://mail.test/")).ok());
    std::vector<std::string> asked;
    auto config = window_config("mail", "https://mail.test/");
    // Builds a policy that records its name, the URL and whether the action was user-initiated,
    // then returns a fixed answer.
    const auto record = [&asked](const char* policy, bool answer) {
        return [&asked, policy, answer](const NavigationAction& action) {
            asked.push_back(std::string(policy) + " " + action.url + (action.user_initiated ? " pressed" : ""));
            return answer;
        };
    };
    config.on_navigation = record("navigation", false);
    config.on_new_window = record("new-window", true);
    ASSERT_TRUE(app->build_window(std::move(config)).ok());

    struct Case {
        const char* label;
        bool new_window;
        bool pressed;
        bool allowed;
    };
    // "bare" sets no policies: its navigation is allowed and its new window is refused even when
    // pressed, and nothing is recorded. "mail" records both asks and returns its policies' fixed
    // answers.
    const Case cases[] = {
        { "bare", false, false, true },
        { "bare", true, true, false },
        // Unpressed first: a press counts for what the window asks in the second after it.
        { "mail", true, false, true },
        { "mail", false, true, false },
    };
    for (const auto& c : cases) {
        const std::string url = std::string("https://next.test/") + c.label;
        const bool allowed = c.new_window ? fake->request_new_window(c.label, url, c.pressed)
                                          : fake->request_navigation(c.label, url, c.pressed);
        EXPECT_EQ(allowed, c.allowed) << c.label << " " << c.new_window;
    }
    // Only mail's two asks are recorded, because bare's requests never reached a policy.
    EXPECT_EQ(asked,
        (std::vector<std::string> {
            "new-window https://next.test/mail", "navigation https://next.test/mail pressed" }));
}

TEST(Windows, SyncCallFromWorkerWakesWhenLoopEnds)
{
    auto [fake, app] = start();
    // The loop is stopped before the worker asks, so the build's synchronous hop to the main
    // thread cannot run and must fail rather than block.
    fake->stop();
    std::atomic<bool> returned = false;
    std::thread worker([app = app, &returned] {
        auto built = app->build_window(window_config("mail", "https://mail.test/"));
        // returned becomes true only when the build fails; if the build blocked, join would hang
        // the test.
        returned = !built.ok();
    });
    worker.join();
    EXPECT_TRUE(returned);
}

TEST(Timers, RunOnTheVirtualClock)
{
    auto [fake, app] = start();
    std::vector<int> order;
    // The timers are posted out of order but run by due time on the virtual clock.
    ASSERT_TRUE(app->run_on_main_after(400ms, [&] { order.push_back(400); }).ok());
    ASSERT_TRUE(app->run_on_main_after(100ms, [&] { order.push_back(100); }).ok());
    // At 399ms only the 100ms timer is due; 1ms more brings the clock to 400 and runs the other
    // one.
    fake->advance(399ms);
    EXPECT_EQ(order, (std::vector<int> { 100 }));
    fake->advance(1ms);
    EXPECT_EQ(order, (std::vector<int> { 100, 400 }));
}

TEST(Menus, InsertChecksTheIndex)
{
    MenuBar bar;
    // Index 0 into an empty bar appends; index 2 into a bar of one entry is past the end and is
    // refused.
    EXPECT_TRUE(bar.insert(0, MenuItem::submenu("A", {})).ok());
    EXPECT_FALSE(bar.insert(2, MenuItem::submenu("B", {})).ok());
    // Submenu "A" has no items, so index 1 is out of range while index 0 is accepted.
    EXPECT_FALSE(insert_item(bar.entries[0], 1, MenuItem::separator()).ok());
    EXPECT_TRUE(insert_item(bar.entries[0], 0, MenuItem::separator()).ok());
}

TEST(Opener, AWaitedOpenerIsRecordedAndEndsAsQueued)
{
    auto [fake, app] = start();
    // One false answer is queued for the opener. The second open, with no answer queued, ends as a
    // success, as the expectation below shows.
    fake->answer_opener(false);
    std::vector<bool> ended;
    std::thread opener([app = app, &ended] {
        for (const char* url : { "https://a.test/", "https://b.test/" })
            ended.push_back(app->open_url_and_wait(url).ok());
    });
    // Both URLs are recorded, including the one whose open failed.
    opener.join();
    EXPECT_EQ(ended, (std::vector<bool> { false, true }));
    EXPECT_EQ(fake->opened_urls(), (std::vector<std::string> { "https://a.test/", "https://b.test/" }));
}

TEST(Windows, LoadingLastsFromAPageLoadsStartToItsFinish)
{
    auto [fake, app] = start();
    ASSERT_TRUE(app->build_window(window_config("mail", "https://mail.test/")).ok());
    auto mail = *app->window("mail");
    // A freshly built window that has had no Started event is not loading.
    EXPECT_EQ(mail.is_loading().value(), false);
    fake->page_load("mail", PageLoad::Stage::Started);
    EXPECT_EQ(mail.is_loading().value(), true);
    fake->page_load("mail", PageLoad::Stage::Finished);
    EXPECT_EQ(mail.is_loading().value(), false);
}

TEST(Downloads, RunAsTheGtkBackendRunsThem)
{
    auto [fake, app] = start();
    // Destinations point into a folder under the fake's cache root, which is created first.
    const auto folder = fake->cache_root() / "downloads";
    std::filesystem::create_directories(folder);
    std::vector<std::string> finished;
    auto config = window_config("mail", "https://mail.test/");
    config.on_download_requested = [&](Window, DownloadRequested& request) {
        // Keeps only the proposed file name and places it in the test folder; returning false
        // refuses the one "refused" URL.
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
    // Two downloads from the same URL get different ids. The first destination exists as soon as
    // the request returns, which is why a later request for "a.txt" finds it taken.
    auto second = fake->request_download("mail", "https://mail.test/a", "b.txt");
    EXPECT_EQ(first.destination, folder / "a.txt");
    EXPECT_TRUE(std::filesystem::exists(folder / "a.txt"));
    EXPECT_NE(first.id, second.id);
    // A refused download's finish follows from the main loop.
    auto refused = fake->request_download("mail", "https://mail.test/refused", "c.txt");
    // A refused request gets no destination, and its finish is posted to the main loop rather than
    // called at once, so finished stays empty until the drain.
    EXPECT_FALSE(refused.destination);
    EXPECT_TRUE(finished.empty());
    fake->drain();
    // A destination that exists already ends the download without a finish.
    auto taken = fake->request_download("mail", "https://mail.test/a", "a.txt");
    // a.txt already exists from the first download, so this request gets no destination, and
    // finishing it adds nothing to finished.
    EXPECT_FALSE(taken.destination);
    fake->finish_download(taken.id, true);
    fake->finish_download(second.id, false);
    fake->finish_download(first.id, true);
    // The second finish of the same id is not reported again. Finishes appear in the order they
    // happened: the refused one through the drain, then second failed, then first succeeded, with
    // "-" where no path was set.
    fake->finish_download(first.id, true);
    EXPECT_EQ(finished,
        (std::vector<std::string> { std::to_string(refused.id) + " https://mail.test/refused - 0",
            std::to_string(second.id) + " https://mail.test/a b.txt 0",
            std::to_string(first.id) + " https://mail.test/a a.txt 1" }));
}

TEST(Downloads, AWindowsOwnDownloadIsHttpOnlyAndStartsFromTheMainLoopThroughItsHandlers)
{
    auto [fake, app] = start();
    std::vector<std::string> requested;
    auto config = window_config("mail", "https://mail.test/");
    config.on_download_requested = [&](Window, DownloadRequested& request) {
        requested.push_back(request.url + " " + request.destination.filename().string());
        return true;
    };
    ASSERT_TRUE(app->build_window(std::move(config)).ok());
    auto mail = *app->window("mail");

    // The scheme check ignores case, so HTTP passes. The file name drops the query and fragment
    // ("a.pdf"), and a URL with no path gets "download".
    EXPECT_TRUE(mail.download("https://mail.test/files/a.pdf?download=1#x").ok());
    EXPECT_TRUE(mail.download("HTTP://mail.test/").ok());
    // Only http and https pass; ftp, file, javascript, an empty URL and a scheme that merely
    // begins with http are refused at once.
    for (const char* refused : { "ftp://mail.test/a", "file:///etc/passwd", "javascript:1", "", "httpx://a" })
        EXPECT_FALSE(mail.download(refused).ok()) << refused;
    // Accepted downloads start only from the main loop, so the handler has not run before the
    // drain.
    EXPECT_TRUE(requested.empty());
    fake->drain();
    EXPECT_EQ(requested,
        (std::vector<std::string> {
            "https://mail.test/files/a.pdf?download=1#x a.pdf", "HTTP://mail.test/ download" }));
    const auto& downloads = fake->find("mail")->downloads;
    ASSERT_EQ(downloads.size(), 2u);
    // Each recorded download has a nonzero id and a destination that exists on disk.
    EXPECT_NE(downloads[0].id, 0u);
    ASSERT_TRUE(downloads[0].destination);
    EXPECT_TRUE(std::filesystem::exists(*downloads[0].destination));

    // Once the fake fails window downloads with this message, a new download is refused and
    // nothing is recorded, so the count stays at 2.
    fake->fail_window_downloads("the webview is gone");
    EXPECT_FALSE(mail.download("https://mail.test/b").ok());
    EXPECT_EQ(fake->find("mail")->downloads.size(), 2u);
}
