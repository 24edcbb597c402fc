// End-to-end tests of the mail page's notices and memory report: the application's end-to-end
// build on a private Xvfb display with openbox, the loopback mail service at the built-in
// address, and a private session bus with a scripted notification service that clicks every
// notice it is given.

#include "notices_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace e2e;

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
    const auto tree = resident_tree(app->pid());
    const std::uint64_t alone = resident(app->pid()).value_or(0);

    ASSERT_TRUE(!answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos) << answer;
    const std::uint64_t reported = std::stoull(answer);
    const std::string sums = "mail_memory answered " + std::to_string(reported) + " bytes; the test summed "
        + std::to_string(tree.bytes) + " bytes over " + std::to_string(tree.processes) + " processes (the app alone "
        + std::to_string(alone) + ")" + tree.listing;
    EXPECT_GT(tree.processes, 1u) << "no web process below the app: " << sums;
    EXPECT_GT(reported, alone) << sums;
    EXPECT_GE(reported, tree.bytes * 3 / 4) << sums;
    EXPECT_LE(reported, tree.bytes * 5 / 4) << sums;
}

TEST_F(NoticesE2E, ANoticeFloodIsRefusedAndAWindowsOldestNoticesAreTakenAwayPastTheBound)
{
    ASSERT_NO_FATAL_FAILURE(keeping_notices());
    launch();
    EXPECT_EQ(refused_flood(), R"({"refused a thread id is at most 1024 bytes long":3000})");
    EXPECT_EQ(notices->notices().all().size(), 0u) << "a refused notice was shown";

    // Twenty-five notices with short thread ids: the window keeps its twenty newest waiting, and
    // the five oldest are taken away (or never shown, when they were withdrawn that early).
    ASSERT_NO_FATAL_FAILURE(twenty_five_notices());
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
}
