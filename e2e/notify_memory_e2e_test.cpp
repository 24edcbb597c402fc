// End-to-end tests of the mail page's notices and memory report: the application's end-to-end
// build on a private Xvfb display with openbox, the loopback mail service at the built-in
// address, and a private session bus with a scripted notification service that clicks every
// notice it is given.

#include "app_test.hpp"
#include "notice_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace e2e;
using Json = nlohmann::json;

namespace {

// The mail page: it names itself with a random id, reports every "velnor://open" it receives,
// then polls "/ask/ID/N" for its N-th order (a JSON object with `command` and `args`), runs the
// command and reports "COMMAND ID ANSWER". An order with `repeat` runs the command that many
// times, fifty at a time, and its ANSWER counts the answers: {"ANSWER": COUNT, ...}.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: notices</p>
<script>
const me = Math.random().toString(36).slice(2, 10);
const report = t => fetch('/report', { method: 'POST', body: String(t) });
const pause = ms => new Promise(done => setTimeout(done, ms));
const run = order => velnor.invoke(order.command, order.args).then(JSON.stringify, e => 'refused ' + e);
const repeat = async order => {
  const counts = {};
  for (let at = 0; at < order.repeat; at += 50) {
    const batch = Array.from({ length: Math.min(50, order.repeat - at) }, () => run(order));
    for (const answer of await Promise.all(batch))
      counts[answer] = (counts[answer] || 0) + 1;
  }
  return JSON.stringify(counts);
};
velnor.listen('velnor://open', e => report('open ' + me + ' ' + JSON.stringify(e.payload)))
  .then(async () => {
    report('page ' + me);
    for (let n = 1; ; n++) {
      let order = null;
      while (!order) {
        const answer = await fetch('/ask/' + me + '/' + n);
        if (answer.ok) order = await answer.json(); else await pause(100);
      }
      const answer = order.repeat ? await repeat(order) : await run(order);
      report(order.command + ' ' + me + ' ' + answer);
    }
  }, e => report('listen refused ' + e));
</script>)";

// ---- the process table as the test reads it -----------------------------------------------------

// Every process's parent, from "PPid:" of /proc/PID/status.
std::map<int, int> parents()
{
    std::map<int, int> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                result[std::stoi(name)] = std::stoi(line.substr(5));
                break;
            }
        }
    }
    return result;
}

// `root` and every process below it.
std::set<int> descendants(int root)
{
    const auto parent_of = parents();
    std::set<int> tree { root };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [child, parent] : parent_of)
            if (tree.count(parent) && tree.insert(child).second)
                grew = true;
    }
    return tree;
}

std::string command_line(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return trimmed(text);
}

class NoticesE2E : public AppDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        ASSERT_TRUE(bus.ok()) << "no private session bus";
        service = std::make_unique<Service>(VELNOR_E2E_PORT);
        ASSERT_EQ(service->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        service->at("/dashboard/mail", DASHBOARD);
        notices = std::make_unique<NoticeService>(bus.address(), true);
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    }

    Environment env() const override { return bus.environment(sandbox.environment(display->name())); }

    // The id of the next mail page that starts, from report `from` on.
    std::string next_page(std::size_t from)
    {
        auto line = service->reports().wait("page ", LOAD_LIMIT, from);
        return line ? line->substr(5) : std::string();
    }

    void launch()
    {
        app = AppDesktopTest::launch();
        mail_page = next_page(0);
        ASSERT_FALSE(mail_page.empty()) << "the mail page did not start";
        const auto shown = window_ids();
        if (!shown.empty())
            mail_window = shown[0];
    }

    // The page `page` runs `command` with `args` as its next order (`repeat` times when more
    // than once); its report of the answer.
    std::string order(const std::string& page, const std::string& command, const Json& args, int repeat = 1,
        std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        const int n = ++m_orders[page];
        const std::size_t from = service->reports().all().size();
        Json asked { { "command", command }, { "args", args } };
        if (repeat > 1)
            asked["repeat"] = repeat;
        service->at("/ask/" + page + "/" + std::to_string(n), asked.dump());
        const std::string prefix = command + " " + page + " ";
        auto line = service->reports().wait(prefix, limit, from);
        return line ? line->substr(prefix.size()) : "<no answer from the page>";
    }

    // The visible mailbox windows, waited for until there are at least `count`.
    std::vector<std::string> window_ids(std::size_t count = 1)
    {
        return wait_windows("^Velnor Mail", count, LOAD_LIMIT);
    }

    std::vector<std::string> opens()
    {
        std::vector<std::string> lines;
        for (const auto& line : service->reports().all()) {
            if (line.rfind("open ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    SessionBus bus;
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<Service> service;
    std::unique_ptr<Driver> app;
    std::string mail_page;
    std::string mail_window;

private:
    std::map<std::string, int> m_orders;
};

} // namespace

TEST_F(NoticesE2E, AClickedMailNoticeFrontsTheAskingWindowAndOpensItsThreadThereOnly)
{
    launch();
    ASSERT_FALSE(mail_window.empty()) << "no mailbox window";
    // "New window" through its accelerator opens a second mailbox page in front of the first.
    const std::size_t seen = service->reports().all().size();
    run({ "xdotool", "windowactivate", "--sync", mail_window }, env());
    run({ "xdotool", "key", "--clearmodifiers", "ctrl+shift+n" }, env());
    const std::string other_page = next_page(seen);
    ASSERT_FALSE(other_page.empty()) << "the New window accelerator opened no mail page";
    const auto both = window_ids(2);
    ASSERT_EQ(both.size(), 2u);
    const std::string other_window = both[0] == mail_window ? both[1] : both[0];
    run({ "xdotool", "windowminimize", "--sync", mail_window }, env());
    ASSERT_EQ(wait_active_window(other_window), other_window);

    // The first window asks from behind, minimised: a long title is clipped, the sound is on.
    const std::string title(121, 't');
    EXPECT_EQ(order(mail_page, "mail_notify",
                  Json { { "title", title }, { "body", "From Ann: lunch?" }, { "threadId", "thread-42" } }),
        "null");
    auto notice = notices->notices().wait("", LOAD_LIMIT);
    ASSERT_TRUE(notice) << "no notice reached the notification service";
    EXPECT_EQ(notice->substr(notice->find('|') + 1),
        std::string(120, 't') + "\xE2\x80\xA6|From Ann: lunch?|sound=message-new-instant");
    // The service clicked it: the asking window is in front, and only its page opens the thread.
    EXPECT_TRUE(service->reports().wait("open " + mail_page, LOAD_LIMIT));
    EXPECT_EQ(wait_active_window(mail_window), mail_window);
    screenshot("notify-asking-window-fronted.png");

    // And the other way round, silently.
    EXPECT_EQ(order(other_page, "mail_notify",
                  Json { { "title", "Two new" }, { "body", "" }, { "threadId", "thread-7" }, { "sound", false } }),
        "null");
    auto second = notices->notices().wait("", LOAD_LIMIT, 1);
    ASSERT_TRUE(second) << "the second notice did not reach the notification service";
    EXPECT_EQ(second->substr(second->find('|') + 1), "Two new||suppress-sound");
    EXPECT_TRUE(service->reports().wait("open " + other_page, LOAD_LIMIT));
    EXPECT_EQ(wait_active_window(other_window), other_window);

    // A round trip through each page, so that any stray event would have arrived by now.
    EXPECT_EQ(order(mail_page, "page_log", Json { { "line", "done" } }), "null");
    EXPECT_EQ(order(other_page, "page_log", Json { { "line", "done" } }), "null");
    EXPECT_EQ(opens(),
        (std::vector<std::string> { "open " + mail_page + " \"thread-42\"", "open " + other_page + " \"thread-7\"" }));
}

// Notice texts come from the mail page, and so from senders. A server that reads bodies as
// markup gets the body escaped, so that it shows the text as written; a server that does not
// gets it as it is. Titles are plain text for every server. A NUL never cuts a text short.
TEST_F(NoticesE2E, NoticeTextsReachEveryServerAsWritten)
{
    notices.reset();
    notices = std::make_unique<NoticeService>(bus.address(), false, NoticeService::Options { .markup = true });
    ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    launch();
    const std::string title = std::string("Tom & Jerry <b>") + '\0' + "!";
    const std::string body
        = std::string("<a href=\"https://x.example/\">link</a> & <img src=\"file:///etc/passwd\">") + '\0' + "after";
    EXPECT_EQ(
        order(mail_page, "mail_notify", Json { { "title", title }, { "body", body }, { "sound", false } }), "null");
    auto notice = notices->notices().wait("", LOAD_LIMIT);
    ASSERT_TRUE(notice) << "no notice reached the notification service";
    EXPECT_EQ(notice->substr(notice->find('|') + 1),
        "Tom & Jerry <b>\uFFFD!|&lt;a href=\"https://x.example/\"&gt;link&lt;/a&gt; &amp; "
        "&lt;img src=\"file:///etc/passwd\"&gt;\uFFFDafter|suppress-sound");

    // The same notice to a server that shows bodies as plain text.
    notices.reset();
    notices = std::make_unique<NoticeService>(bus.address(), false);
    ASSERT_TRUE(notices->ok()) << "the plain notification service did not start";
    EXPECT_EQ(
        order(mail_page, "mail_notify", Json { { "title", title }, { "body", body }, { "sound", false } }), "null");
    notice = notices->notices().wait("", LOAD_LIMIT);
    ASSERT_TRUE(notice) << "no notice reached the plain notification service";
    EXPECT_EQ(notice->substr(notice->find('|') + 1),
        "Tom & Jerry <b>\uFFFD!|<a href=\"https://x.example/\">link</a> & "
        "<img src=\"file:///etc/passwd\">\uFFFDafter|suppress-sound");
}

TEST_F(NoticesE2E, TheMemoryReportCountsTheAppAndItsWebProcesses)
{
    launch();
    const std::string answer = order(mail_page, "mail_memory", Json::object());
    // Summed right after, by the test's own reading of the process table.
    std::uint64_t summed = 0;
    std::vector<std::string> counted;
    for (int pid : descendants(app->pid())) {
        const auto bytes = resident(pid);
        summed += bytes.value_or(0);
        counted.push_back(std::to_string(pid) + " " + std::to_string(bytes.value_or(0)) + " " + command_line(pid));
    }
    const std::uint64_t alone = resident(app->pid()).value_or(0);
    std::ostringstream listing;
    for (const auto& line : counted)
        listing << "\n  " << line;

    ASSERT_TRUE(!answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos) << answer;
    const std::uint64_t reported = std::stoull(answer);
    std::cout << "mail_memory answered " << reported << " bytes; the test summed " << summed << " bytes over "
              << counted.size() << " processes (the app alone " << alone << ")" << listing.str() << "\n";
    EXPECT_GT(counted.size(), 1u) << "no web process below the app";
    EXPECT_GT(reported, alone);
    EXPECT_GE(reported, summed * 3 / 4);
    EXPECT_LE(reported, summed * 5 / 4);
}

TEST_F(NoticesE2E, ANoticeFloodIsRefusedAndAWindowsOldestNoticesAreTakenAwayPastTheBound)
{
    // A service that keeps every notice, as the desktop does while nobody looks.
    notices.reset();
    notices = std::make_unique<NoticeService>(bus.address(), false, NoticeService::Options { .answer = false });
    ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    launch();
    const auto threads_before = threads(app->pid()).value_or(0);
    std::optional<PeakResident> peak;
    peak.emplace(app->pid());
    const Json flood { { "title", "T" }, { "body", "B" }, { "threadId", std::string(100 * 1024, 't') } };
    EXPECT_EQ(order(mail_page, "mail_notify", flood, 3000, 100s),
        R"({"refused a thread id is at most 1024 bytes long":3000})");
    const auto peak_bytes = peak->bytes();
    peak.reset();
    const auto after_flood = resident(app->pid()).value_or(0);
    EXPECT_EQ(notices->notices().all().size(), 0u) << "a refused notice was shown";

    // Twenty-five notices with short thread ids: the window keeps its twenty newest waiting, and
    // the five oldest are taken away (or never shown, when they were withdrawn that early).
    for (int i = 1; i <= 25; ++i) {
        const std::string name = "notice " + std::to_string(i);
        ASSERT_EQ(
            order(mail_page, "mail_notify", Json { { "title", name }, { "body", "B" }, { "threadId", name } }), "null");
    }
    std::set<std::string> expected;
    for (int i = 6; i <= 25; ++i)
        expected.insert("notice " + std::to_string(i));
    const auto on_screen = [&] {
        std::set<std::string> titles;
        for (const auto& line : notices->notices().all()) {
            const auto start = line.find('|') + 1;
            titles.insert(line.substr(start, line.find('|', start) - start));
        }
        for (const auto& title : notices->closed().all())
            titles.erase(title);
        return titles;
    };
    std::set<std::string> shown;
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        shown = on_screen();
        if (shown == expected)
            break;
    }
    EXPECT_EQ(shown, expected);
    std::cout << "[ figure ] the app's resident memory after 3,000 refused notices: " << after_flood / (1024 * 1024)
              << " MB (at most " << peak_bytes / (1024 * 1024) << " MB during the flood); threads " << threads_before
              << " before, " << threads(app->pid()).value_or(0) << " with 20 notices waiting\n";
}
