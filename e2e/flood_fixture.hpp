#pragma once

// The floods' fixture, shared by their end-to-end tests and by the figures measured of them: the
// application's end-to-end build with the loopback mail service at the built-in address, whose
// mail page starts downloads and asks for notices by the hundred, and a private session bus with
// a scripted notification service that keeps every notice, as the desktop does while nobody
// looks.

#include "app_test.hpp"

#include <algorithm>
#include <string>

namespace e2e {

// What a window may hold of a kind of notice at once; a person reads a screenful.
inline constexpr std::size_t NOTICES_PER_WINDOW = 20;
// The application's own threads (main loop, runtime, GLib and WebKit helpers) come and go
// apart from any flood; this much room is left for them above the count before the flood.
inline constexpr std::uint64_t THREAD_ROOM = 30;
inline const std::string FLOOD_TITLE = "^Velnor Mail [0-9.]+$";

// The mail page: a button over the whole page whose every click starts PER_CLICK downloads
// (the "save all" a person asks for) through hidden frames on service addresses marked as
// downloads; an order on "/flood" starts that many the same way with no input at all; "/notify" holds how many notices
// to ask for, in batches of fifty. All along it pings `mail_unread` and reports the worst answer time so far.
inline const char* const FLOOD_DASHBOARD = R"(<!doctype html><title>mail</title>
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

class FloodE2E : public SessionBusTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SessionBusTest::SetUp());
        service->at("/dashboard/mail", FLOOD_DASHBOARD);
        service->at("/files/flood.bin", std::string(64 * 1024, 'f'));
        notices = std::make_unique<NoticeService>(bus.address(), false, NoticeService::Options { .answer = false });
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    }

    void launch()
    {
        app = SessionBusTest::launch();
        ASSERT_TRUE(service->reports().wait("listening", LOAD_LIMIT)) << "the mail page did not start listening";
        mail = wait_window(FLOOD_TITLE, LOAD_LIMIT);
        ASSERT_FALSE(mail.empty()) << "no mailbox window";
        before = threads(app->pid()).value_or(0);
    }

    // The worst ping so far, once the page has pinged at least `more` times after now.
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

    // A person's five clicks in quick succession on the mailbox, each asking for a burst of
    // downloads; the first save dialog. Once a save dialog shows, it keeps the window's input,
    // as it does a person's.
    void click_flood(std::string& dialog)
    {
        run({ "xdotool", "windowactivate", "--sync", mail }, env());
        run({ "xdotool", "mousemove", "--window", mail, "200", "200", "click", "--repeat", "5", "--delay", "40", "1" },
            env());
        ASSERT_TRUE(service->reports().wait("clicked 1", LOAD_LIMIT)) << "the click did not reach the page";
        dialog = wait_window("^Save download$", LOAD_LIMIT);
        ASSERT_FALSE(dialog.empty()) << "no save dialog";
    }

    // `flood` downloads into the chosen folder (chosen_folder_setting before the launch) with
    // the mailbox minimised, until each ended one way or the other and a moment more.
    void unfocused_download_flood(int flood)
    {
        run({ "xdotool", "windowminimize", "--sync", mail }, env());
        service->at("/flood", std::to_string(flood));
        ASSERT_TRUE(service->reports().wait("flooded", LOAD_LIMIT));
        for (auto until = Clock::now() + 60s;
             count("downloaded") + count("failed") < static_cast<std::size_t>(flood) && Clock::now() < until;)
            std::this_thread::sleep_for(200ms);
        std::this_thread::sleep_for(2s);
    }

    // `flood` mail notices asked for at once, fifty at a time; the page's tally of the answers.
    void mail_notice_flood(int flood, std::string& answered)
    {
        service->at("/notify", std::to_string(flood));
        const auto line = service->reports().wait("notified ", 100s);
        ASSERT_TRUE(line) << "the flood was not answered";
        answered = *line;
    }

    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<Driver> app;
    std::string mail;
    std::uint64_t before = 0;
};

} // namespace e2e
