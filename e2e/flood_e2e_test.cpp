// End-to-end tests of floods a mail page can make: downloads in ask-each-time mode started by a
// person's clicks, downloads announced while no mailbox window has the focus, and mail notices
// by the thousand. The application's end-to-end build on a private Xvfb display with openbox,
// the loopback mail service at the built-in address, and a private session bus with a scripted
// notification service that keeps every notice, as the desktop does while nobody looks.

#include "app_test.hpp"
#include "notice_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>

using namespace e2e;
using Json = nlohmann::json;

namespace {

// What a window may hold of a kind of notice at once; a person reads a screenful.
constexpr std::size_t NOTICES_PER_WINDOW = 20;
// The application's own threads (main loop, runtime, GLib and WebKit helpers) come and go
// apart from any flood; this much room is left for them above the figure before the flood.
constexpr std::uint64_t THREAD_ROOM = 30;
const std::string TITLE = "^Velnor Mail [0-9.]+$";

// The mail page: a button over the whole page whose every click starts PER_CLICK downloads
// (the "save all" a person asks for) through hidden frames on service addresses marked as
// downloads; an order on "/flood" starts that many the same way with no input at all; "/notify" holds how many notices
// to ask for, in batches of fifty. All along it pings `mail_unread` and reports the worst answer time so far.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<button id="go" style="position:fixed;left:0;top:0;width:100%;height:100%;font:32px sans-serif">
Save all</button>
<script>
const PER_CLICK = 10;
const report = t => fetch('/report', { method: 'POST', body: String(t) });
const pause = ms => new Promise(done => setTimeout(done, ms));
let started = 0;
const start = n => {
  for (let i = 0; i < n; ++i) {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = '/files/flood.bin?download=1&n=' + (++started);
    document.body.append(frame);
  }
};
let clicks = 0;
go.addEventListener('click', () => { start(PER_CLICK); report('clicked ' + ++clicks); });
let worst = 0, pings = 0;
const ping = async () => {
  for (;;) {
    const begin = performance.now();
    await velnor.invoke('mail_unread', { count: 1 });
    worst = Math.max(worst, performance.now() - begin);
    if (++pings % 10 === 0)
      report('ping ' + pings + ' worst ' + worst.toFixed(1));
    await pause(50);
  }
};
const order = async path => {
  for (;;) {
    const answer = await fetch(path);
    if (answer.ok)
      return answer.json();
    await pause(200);
  }
};
velnor.listen('velnor://downloaded', () => report('downloaded'))
  .then(() => velnor.listen('velnor://download-failed', () => report('failed')))
  .then(() => {
    report('listening');
    ping();
    order('/flood').then(n => { start(n); report('flooded ' + n); });
    order('/notify').then(async n => {
      const counts = {};
      for (let at = 0; at < n; at += 50) {
        const batch = Array.from({ length: Math.min(50, n - at) }, (_, i) =>
          velnor.invoke('mail_notify', { title: 'flood ' + (at + i), body: 'B', threadId: 't' + (at + i) })
            .then(() => 'ok', e => 'refused ' + e));
        for (const answer of await Promise.all(batch))
          counts[answer] = (counts[answer] || 0) + 1;
      }
      report('notified ' + JSON.stringify(counts));
    });
  }, e => report('listen refused ' + e));
</script>)";

class FloodE2E : public AppDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        ASSERT_TRUE(bus.ok()) << "no private session bus";
        service = std::make_unique<Service>(VELNOR_E2E_PORT);
        ASSERT_EQ(service->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        service->at("/dashboard/mail", DASHBOARD);
        service->at("/files/flood.bin", std::string(64 * 1024, 'f'));
        notices = std::make_unique<NoticeService>(bus.address(), false, NoticeService::Options { .answer = false });
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    }

    Environment env() const override { return bus.environment(sandbox.environment(display->name())); }

    void launch()
    {
        app = AppDesktopTest::launch();
        ASSERT_TRUE(service->reports().wait("listening", LOAD_LIMIT)) << "the mail page did not start listening";
        mail = wait_window(TITLE, LOAD_LIMIT);
        ASSERT_FALSE(mail.empty()) << "no mailbox window";
        before = threads(app->pid()).value_or(0);
    }

    // The worst ping so far, once the page has pinged at least `pings` times after now.
    std::string worst_ping(int more = 10)
    {
        int last = 0;
        for (const auto& line : service->reports().all()) {
            if (line.rfind("ping ", 0) == 0)
                last = std::stoi(line.substr(5));
        }
        const std::string prefix = "ping " + std::to_string(last + more) + " ";
        auto line = service->reports().wait(prefix, LOAD_LIMIT);
        return line ? line->substr(prefix.size() + 6) + " ms" : "<no answer>";
    }

    std::size_t count(const std::string& prefix)
    {
        auto all = service->reports().all();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
    }

    void figures(const std::string& what, std::uint64_t peak_threads, const PeakResident& memory)
    {
        std::cout << "[ figure ] " << what << ": threads " << before << " before, at most " << peak_threads
                  << " during, " << threads(app->pid()).value_or(0) << " after; resident at most "
                  << memory.bytes() / (1024 * 1024) << " MB, " << resident(app->pid()).value_or(0) / (1024 * 1024)
                  << " MB after; worst mail_unread ping " << worst_ping() << "\n";
    }

    SessionBus bus;
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<Service> service;
    std::unique_ptr<Driver> app;
    std::string mail;
    std::uint64_t before = 0;
};

} // namespace

// Every click of a person asks for a burst of downloads; in ask-each-time mode their save
// dialogs come one at a time, the next when the one before is answered, and the page stays
// answered meanwhile.
TEST_F(FloodE2E, AskedDownloadsOfAClickFloodShowOneSaveDialogAtATime)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    const int pid = app->pid();
    Peak peak_threads([pid] { return threads(pid).value_or(0); });
    Peak peak_dialogs([this] { return windows("^Save download$").size(); }, 250ms);
    PeakResident memory(pid);
    // Clicked in quick succession: once a save dialog shows, it keeps the window's input, as it
    // does a person's.
    run({ "xdotool", "windowactivate", "--sync", mail }, env());
    run({ "xdotool", "mousemove", "--window", mail, "200", "200", "click", "--repeat", "5", "--delay", "40", "1" },
        env());
    ASSERT_TRUE(service->reports().wait("clicked 1", LOAD_LIMIT)) << "the click did not reach the page";
    const std::string dialog = wait_window("^Save download$", LOAD_LIMIT);
    ASSERT_FALSE(dialog.empty()) << "no save dialog";
    // The page answers while the downloads wait for the user.
    const std::string ping = worst_ping();
    EXPECT_NE(ping, "<no answer>");
    std::this_thread::sleep_for(2s);
    screenshot("flood-ask-one-dialog.png");
    EXPECT_EQ(peak_dialogs.value(), 1u) << "save dialogs open at once";

    // Cancelled, the next waiting download asks.
    run({ "xdotool", "windowactivate", "--sync", dialog }, env());
    run({ "xdotool", "key", "--clearmodifiers", "Escape" }, env());
    const std::string next = wait_window("^Save download$", LOAD_LIMIT, dialog);
    const auto shown = windows("^Save download$");
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown.empty() || std::find(shown.begin(), shown.end(), dialog) != shown.end())
        << "no next save dialog after the first was answered";
    EXPECT_EQ(peak_dialogs.value(), 1u) << "save dialogs open at once";
    figures("ask-each-time, " + std::to_string(count("clicked")) + " clicks", peak_threads.value(), memory);
}

// A flood of downloads into the chosen folder while no mailbox window has the focus: each saved
// file's notice waits for the user, but a window holds only so many, and no thread for more.
TEST_F(FloodE2E, DownloadsAnnouncedWhileUnfocusedHoldBoundedThreads)
{
    const auto folder = chosen_folder_setting();
    ASSERT_NO_FATAL_FAILURE(launch());
    run({ "xdotool", "windowminimize", "--sync", mail }, env());
    const int pid = app->pid();
    Peak peak_threads([pid] { return threads(pid).value_or(0); });
    PeakResident memory(pid);
    constexpr int FLOOD = 300;
    service->at("/flood", std::to_string(FLOOD));
    ASSERT_TRUE(service->reports().wait("flooded", LOAD_LIMIT));
    // Every download ends one way or the other.
    for (auto until = Clock::now() + 60s;
         count("downloaded") + count("failed") < static_cast<std::size_t>(FLOOD) && Clock::now() < until;)
        std::this_thread::sleep_for(200ms);
    std::this_thread::sleep_for(2s);
    const auto saved = count("downloaded");
    EXPECT_GT(saved, 0u);
    EXPECT_LE(peak_threads.value(), before + NOTICES_PER_WINDOW + THREAD_ROOM);
    EXPECT_LE(threads(pid).value_or(0), before + NOTICES_PER_WINDOW + THREAD_ROOM);
    const auto posted = notices->notices().all().size();
    const auto closed = notices->closed().all().size();
    EXPECT_LE(posted - closed, NOTICES_PER_WINDOW) << posted << " posted, " << closed << " taken away";
    std::cout << "[ figure ] " << saved << " saved, " << count("failed") << " refused; " << posted
              << " download notices posted, " << closed << " taken away\n";
    figures("downloads while unfocused", peak_threads.value(), memory);
    (void)folder;
}

// Three thousand mail notices asked for at once: a window's newest stay, and neither threads
// nor notices on the desktop grow past its bound.
TEST_F(FloodE2E, AMailNoticeFloodHoldsBoundedThreadsAndNotices)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    const int pid = app->pid();
    Peak peak_threads([pid] { return threads(pid).value_or(0); });
    PeakResident memory(pid);
    constexpr int FLOOD = 3000;
    service->at("/notify", std::to_string(FLOOD));
    auto answered = service->reports().wait("notified ", 100s);
    ASSERT_TRUE(answered) << "the flood was not answered";
    EXPECT_EQ(*answered, "notified {\"ok\":" + std::to_string(FLOOD) + "}");
    std::this_thread::sleep_for(1s);
    const auto at_once = [&] {
        std::multiset<std::string> shown;
        for (const auto& line : notices->notices().all()) {
            const auto start = line.find('|') + 1;
            shown.insert(line.substr(start, line.find('|', start) - start));
        }
        for (const auto& title : notices->closed().all()) {
            if (auto found = shown.find(title); found != shown.end())
                shown.erase(found);
        }
        return shown;
    };
    std::multiset<std::string> newest;
    for (int i = FLOOD - static_cast<int>(NOTICES_PER_WINDOW); i < FLOOD; ++i)
        newest.insert("flood " + std::to_string(i));
    std::multiset<std::string> shown;
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        if ((shown = at_once()) == newest)
            break;
    }
    EXPECT_EQ(shown, newest);
    EXPECT_LE(peak_threads.value(), before + NOTICES_PER_WINDOW + THREAD_ROOM);
    const auto posted = notices->notices().all().size();
    std::cout << "[ figure ] " << FLOOD << " mail notices asked for: " << posted << " posted, "
              << notices->closed().all().size() << " taken away\n";
    figures("3,000 mail notices", peak_threads.value(), memory);
}
