// End-to-end tests of floods a mail page can make: downloads in ask-each-time mode started by a
// person's clicks, downloads announced while no mailbox window has the focus, and mail notices
// by the thousand. The application's end-to-end build on a private Xvfb display with openbox,
// the loopback mail service at the built-in address, and a private session bus with a scripted
// notification service that keeps every notice, as the desktop does while nobody looks.

#include "flood_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace e2e;

// Every click of a person asks for a burst of downloads; in ask-each-time mode their save
// dialogs come one at a time, the next when the one before is answered, and the page stays
// answered meanwhile.
TEST_F(FloodE2E, AskedDownloadsOfAClickFloodShowOneSaveDialogAtATime)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    Peak peak_dialogs([this] { return windows("^Save download$").size(); }, 250ms);
    std::string dialog;
    ASSERT_NO_FATAL_FAILURE(click_flood(dialog));
    // The page answers while the downloads wait for the user.
    EXPECT_NE(worst_ping(), "<no answer>");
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
}

// A flood of downloads into the chosen folder while no mailbox window has the focus: each saved
// file's notice waits for the user, but a window holds only so many, and no thread for more.
TEST_F(FloodE2E, DownloadsAnnouncedWhileUnfocusedHoldBoundedThreads)
{
    chosen_folder_setting();
    ASSERT_NO_FATAL_FAILURE(launch());
    const int pid = app->pid();
    Peak peak_threads([pid] { return threads(pid).value_or(0); });
    ASSERT_NO_FATAL_FAILURE(unfocused_download_flood(300));
    const auto saved = count("downloaded");
    EXPECT_GT(saved, 0u) << count("failed") << " refused";
    EXPECT_LE(peak_threads.value(), before + NOTICES_PER_WINDOW + THREAD_ROOM) << before << " before the flood";
    EXPECT_LE(threads(pid).value_or(0), before + NOTICES_PER_WINDOW + THREAD_ROOM) << before << " before the flood";
    const auto posted = notices->notices().all().size();
    const auto closed = notices->closed().all().size();
    EXPECT_LE(posted - closed, NOTICES_PER_WINDOW)
        << saved << " saved: " << posted << " notices posted, " << closed << " taken away";
}

// Three thousand mail notices asked for at once: a window's newest stay, and neither threads
// nor notices on the desktop grow past its bound.
TEST_F(FloodE2E, AMailNoticeFloodHoldsBoundedThreadsAndNotices)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    const int pid = app->pid();
    Peak peak_threads([pid] { return threads(pid).value_or(0); });
    constexpr int FLOOD = 3000;
    std::string answered;
    ASSERT_NO_FATAL_FAILURE(mail_notice_flood(FLOOD, answered));
    EXPECT_EQ(answered, "notified {\"ok\":" + std::to_string(FLOOD) + "}");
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
    EXPECT_EQ(shown, newest) << notices->notices().all().size() << " posted, " << notices->closed().all().size()
                             << " taken away";
    EXPECT_LE(peak_threads.value(), before + NOTICES_PER_WINDOW + THREAD_ROOM) << before << " before the flood";
}
