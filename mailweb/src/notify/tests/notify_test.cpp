/*
 * Drives notify through the fake shell harness: pages call mail_notify from "mail" or "mail-2",
 * the fake notification service records each post and hands out queued or held answers, and the
 * tests read back titles, sound, withdrawals, window requests, OPEN_EVENT deliveries and revealed
 * files. Holding answers keeps notices waiting so the per-window bound shows in notify::waiting().
 * Holding posting keeps notices as records before any post. Most tests wait until waiting() is
 * zero, so every notice thread has ended before its effects are checked.
 */
#include "notify/notify.hpp"

#include "app/tests/app_test_support.hpp"

#include <algorithm>
#include <set>

using apptest::Harness;
using shell::Json;

namespace {

const std::string LOCAL = "velnor://localhost";
// Clipped texts end with these bytes and are compared byte for byte, so a clipped title is its
// first TITLE_LIMIT characters followed by them.
const std::string ELLIPSIS = "\xE2\x80\xA6";

// True once exactly `posted` notices have reached the fake service and no notice thread is left;
// callers pass a running total, so one post too many or too few makes it fail.
bool notices_ended(Harness& h, std::size_t posted)
{
    return h.fake->wait_until([&] { return h.fake->notifications().size() == posted && notify::waiting() == 0; });
}

// The titles of the posted notices that were not withdrawn.
std::set<std::string> still_waiting(Harness& h)
{
    std::set<std::string> titles;
    // A notice pushed out before its post never appears in this list, and one pushed out after its
    // post is skipped for its withdrawal, so only the kept notices remain.
    for (const auto& notice : h.fake->notifications()) {
        if (!notice.withdrawal->withdrawn())
            titles.insert(notice.title);
    }
    return titles;
}

// Fronting means both a show and a focus request were made, in any order; other requests such as
// unminimize are neither needed nor ruled out.
bool fronted(const shell::fake::FakeWindow& window)
{
    const auto& requests = window.requests;
    return std::find(requests.begin(), requests.end(), "focus") != requests.end()
        && std::find(requests.begin(), requests.end(), "show") != requests.end();
}

// A harness with "mail" and "mail-2", their requests so far forgotten.
void two_mailboxes(Harness& h)
{
    h.start_with_mailbox();
    h.fake->choose_menu("new-window");
    ASSERT_NE(h.window("mail-2"), nullptr);
    // Cleared after the second window opens, so later checks see only the requests that a notice
    // caused.
    h.window("mail")->requests.clear();
    h.window("mail-2")->requests.clear();
}

} // namespace

// Each case is posted and waited out before the next, so back() is that case's own notice; no
// answer is queued, so none is clicked.
TEST(MailNotice, TextsSoundAndSender)
{
    Harness h;
    h.start_with_mailbox();
    struct Case {
        const char* name;
        Json args;
        std::string title;
        std::string body;
        bool sound;
    };
    const std::string t120(120, 't'), b240(240, 'b');
    std::string e120; // 120 two-byte characters: the limits count characters, not bytes
    for (int i = 0; i < 120; ++i)
        e120 += "\xC3\xA9";
    // Worked limits: t120+"T" is 121 characters, so the title keeps 120 and gains the ellipsis;
    // e120 plus one more two-byte character is 121 characters and is clipped, while e120 as a body
    // is 240 bytes but only 120 characters, so it stays whole.
    const Case cases[] = {
        { "sound absent plays", Json { { "title", "New mail" }, { "body", "From Ann" } }, "New mail", "From Ann",
            true },
        { "sound null plays", Json { { "title", "T" }, { "body", "B" }, { "sound", nullptr } }, "T", "B", true },
        { "sound false is silent", Json { { "title", "T" }, { "body", "B" }, { "sound", false } }, "T", "B", false },
        { "sound true plays", Json { { "title", "T" }, { "body", "B" }, { "sound", true } }, "T", "B", true },
        { "limits kept", Json { { "title", t120 }, { "body", b240 } }, t120, b240, true },
        { "one past the limits clipped", Json { { "title", t120 + "T" }, { "body", b240 + "B" } }, t120 + ELLIPSIS,
            b240 + ELLIPSIS, true },
        { "characters counted", Json { { "title", e120 + "\xC3\xA9" }, { "body", e120 } }, e120 + ELLIPSIS, e120,
            true },
        { "empty texts", Json { { "title", "" }, { "body", "" }, { "threadId", nullptr } }, "", "", true },
    };
    std::size_t posted = 0;
    for (const auto& c : cases) {
        auto answer = h.fake->invoke("mail", LOCAL, "mail_notify", c.args);
        EXPECT_TRUE(answer->resolved()) << c.name;
        // The command answers null at once, before the notice is shown.
        EXPECT_EQ(answer->json(), Json(nullptr)) << c.name;
        ASSERT_TRUE(notices_ended(h, ++posted)) << c.name;
        const auto notice = h.fake->notifications().back();
        EXPECT_EQ(notice.app_identifier, "io.velnor.mail") << c.name;
        EXPECT_EQ(notice.title, c.title) << c.name;
        EXPECT_EQ(notice.body, c.body) << c.name;
        EXPECT_EQ(notice.sound, c.sound) << c.name;
    }
    // Nothing was clicked: no window came forward and no page heard of it.
    EXPECT_TRUE(h.events(notify::OPEN_EVENT).empty());
    EXPECT_FALSE(fronted(*h.window("mail")));
}

TEST(MailNotice, ClickOpensTheThreadInTheAskingWindowOnly)
{
    Harness h;
    two_mailboxes(h);
    // "mail" has focus and "mail-2" is minimized, so the test shows that a click fronts the asking
    // window, not the focused one.
    h.fake->user_focuses("mail");
    h.fake->user_minimizes("mail-2");
    h.fake->answer_notification(true);
    auto answer = h.fake->invoke(
        "mail-2", LOCAL, "mail_notify", Json { { "title", "T" }, { "body", "B" }, { "threadId", "thread-42" } });
    EXPECT_EQ(answer->json(), Json(nullptr));
    ASSERT_TRUE(notices_ended(h, 1));
    const auto opened = h.events(notify::OPEN_EVENT);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].target, std::optional<std::string>("mail-2"));
    EXPECT_EQ(opened[0].payload, Json("thread-42"));
    const auto& requests = h.window("mail-2")->requests;
    // The exact list shows unminimize comes first and that no other request was made.
    EXPECT_EQ(requests, (std::vector<std::string> { "unminimize", "show", "focus" }));
    EXPECT_TRUE(h.window("mail-2")->focused);
    EXPECT_FALSE(h.window("mail-2")->minimized);
    EXPECT_TRUE(h.window("mail")->requests.empty());
}

TEST(MailNotice, ClickWithAndWithoutThreadId)
{
    struct Case {
        const char* name;
        Json args;
        std::optional<Json> event; // none: no event
    };
    // Absent and null both mean no thread id: the window is still fronted but no event is sent. An
    // empty string is a thread id and is sent as given, as is one with non-ASCII bytes and a
    // quote.
    const Case cases[] = {
        { "absent", Json { { "title", "T" }, { "body", "B" } }, std::nullopt },
        { "null", Json { { "title", "T" }, { "body", "B" }, { "threadId", nullptr } }, std::nullopt },
        { "empty", Json { { "title", "T" }, { "body", "B" }, { "threadId", "" } }, Json("") },
        { "unicode", Json { { "title", "T" }, { "body", "B" }, { "threadId", "f\xC3\xBC\"r" } }, Json("f\xC3\xBC\"r") },
    };
    for (const auto& c : cases) {
        // A fresh harness per case, so each case's events and requests are its own.
        Harness h;
        h.start_with_mailbox();
        h.window("mail")->requests.clear();
        h.fake->answer_notification(true);
        h.fake->invoke("mail", LOCAL, "mail_notify", c.args);
        ASSERT_TRUE(notices_ended(h, 1)) << c.name;
        EXPECT_TRUE(fronted(*h.window("mail"))) << c.name;
        const auto opened = h.events(notify::OPEN_EVENT);
        ASSERT_EQ(opened.size(), c.event ? 1u : 0u) << c.name;
        if (c.event) {
            EXPECT_EQ(opened[0].payload, *c.event) << c.name;
        }
    }
}

TEST(MailNotice, NotClickedDoesNothing)
{
    Harness h;
    two_mailboxes(h);
    h.fake->answer_notification(false);
    h.fake->invoke("mail-2", LOCAL, "mail_notify", Json { { "title", "T" }, { "body", "B" }, { "threadId", "x" } });
    ASSERT_TRUE(notices_ended(h, 1));
    EXPECT_TRUE(h.events(notify::OPEN_EVENT).empty());
    // An unclicked answer leaves both windows without requests.
    EXPECT_TRUE(h.window("mail-2")->requests.empty());
    EXPECT_TRUE(h.window("mail")->requests.empty());
}

TEST(MailNotice, ClickAfterTheWindowClosedReachesNobody)
{
    Harness h;
    two_mailboxes(h);
    h.fake->answer_notification(true);
    // The click comes only after the window has closed.
    h.fake->hold_notifications(true);
    h.fake->invoke("mail-2", LOCAL, "mail_notify", Json { { "title", "T" }, { "body", "B" }, { "threadId", "x" } });
    h.fake->user_closes("mail-2");
    h.fake->hold_notifications(false);
    ASSERT_TRUE(notices_ended(h, 1));
    EXPECT_EQ(h.window("mail-2"), nullptr);
    EXPECT_TRUE(h.events(notify::OPEN_EVENT).empty());
    EXPECT_TRUE(h.window("mail")->requests.empty());
}

TEST(MailNotice, ManyNoticesWaitAtOnce)
{
    Harness h;
    two_mailboxes(h);
    // Each notice has its own thread; the answers reach the window that asked.
    for (int i = 0; i < 6; ++i) {
        h.fake->answer_notification(true);
        // Notices alternate between the two windows, and each thread id starts with its window's
        // label.
        const std::string label = i % 2 ? "mail-2" : "mail";
        h.fake->invoke(label, LOCAL, "mail_notify",
            Json { { "title", "T" }, { "body", "B" }, { "threadId", label + "/" + std::to_string(i) } });
    }
    ASSERT_TRUE(notices_ended(h, 6));
    const auto opened = h.events(notify::OPEN_EVENT);
    ASSERT_EQ(opened.size(), 6u);
    // rfind at position 0 is a prefix test: each payload begins with its target's label and a
    // slash, so no answer reached the other window.
    for (const auto& event : opened)
        EXPECT_EQ(event.payload.get<std::string>().rfind(*event.target + "/", 0), 0u) << event.payload;
}

TEST(MailNotice, PastTheBoundAWindowsOldestNoticeStopsWaitingAndTheOthersStillOpen)
{
    Harness h;
    two_mailboxes(h);
    // With answers held, every posted notice keeps its thread, so waiting() counts what the bound
    // let stay.
    h.fake->hold_notifications(true);
    const auto post = [&](const std::string& label, std::size_t i) {
        const std::string id = label + "/" + std::to_string(i);
        auto answer = h.fake->invoke(
            label, LOCAL, "mail_notify", Json { { "title", id }, { "body", "B" }, { "threadId", id } });
        EXPECT_EQ(answer->json(), Json(nullptr)) << id;
    };
    // "mail-2" has one waiting; "mail" fills its bound, then one more pushes its oldest out.
    post("mail-2", 0);
    // i runs from 0 to PENDING_PER_WINDOW inclusive: 21 notices for "mail", one past its bound.
    for (std::size_t i = 0; i <= notify::PENDING_PER_WINDOW; ++i)
        post("mail", i);
    // 20 threads for "mail" plus 1 for "mail-2"; the pushed-out mail/0 holds none.
    ASSERT_TRUE(h.fake->wait_until([] { return notify::waiting() == notify::PENDING_PER_WINDOW + 1; }));
    // The oldest's wait ended without an answer; it was withdrawn, if it was posted at all.
    for (const auto& notice : h.fake->notifications())
        EXPECT_EQ(notice.withdrawal->withdrawn(), notice.title == "mail/0") << notice.title;

    // Everything still waiting is clicked and reaches its page.
    for (std::size_t i = 0; i <= notify::PENDING_PER_WINDOW; ++i)
        h.fake->answer_notification(true);
    // Released after 21 answers were queued, one for each notice still waiting.
    h.fake->hold_notifications(false);
    ASSERT_TRUE(h.fake->wait_until([] { return notify::waiting() == 0; }));
    std::set<std::string> opened;
    for (const auto& event : h.events(notify::OPEN_EVENT))
        opened.insert(event.payload.get<std::string>());
    // Only mail/0 is missing. The single notice of "mail-2" was never at risk, since each window's
    // bound is its own.
    std::set<std::string> expected { "mail-2/0" };
    for (std::size_t i = 1; i <= notify::PENDING_PER_WINDOW; ++i)
        expected.insert("mail/" + std::to_string(i));
    EXPECT_EQ(opened, expected);
}

TEST(MailNotice, AThreadIdPastItsLimitIsRefusedAndShowsNothing)
{
    Harness h;
    h.start_with_mailbox();
    const std::string refusal = "a thread id is at most " + std::to_string(notify::THREAD_ID_LIMIT) + " bytes long";
    struct Case {
        const char* name;
        std::size_t length;
        bool shown;
    };
    // Just at, just past and far past the limit: at the limit the id is accepted, and past it the
    // answer is rejected with the refusal text.
    const Case cases[] = {
        { "at the limit", notify::THREAD_ID_LIMIT, true },
        { "one byte past", notify::THREAD_ID_LIMIT + 1, false },
        { "100 KB", 100 * 1024, false },
    };
    std::size_t posted = 0;
    for (const auto& c : cases) {
        auto answer = h.fake->invoke("mail", LOCAL, "mail_notify",
            Json { { "title", "T" }, { "body", "B" }, { "threadId", std::string(c.length, 'x') } });
        // ready() rather than resolved(): a refused call settles too, but as rejected.
        ASSERT_TRUE(answer->ready()) << c.name;
        EXPECT_EQ(answer->rejected(), !c.shown) << c.name;
        EXPECT_EQ(answer->json(), c.shown ? Json(nullptr) : Json(refusal)) << c.name;
        // `posted` grows only for shown cases, so notices_ended also proves that a refused id
        // posted nothing.
        posted += c.shown ? 1 : 0;
        ASSERT_TRUE(notices_ended(h, posted)) << c.name;
    }
}

TEST(SystemNotice, AnswersWhetherTheNoticeWasClicked)
{
    Harness h;
    // Queued answers are used in posting order: the first call gets true, the second false, and
    // the third finds the queue empty.
    h.fake->answer_notification(true);
    h.fake->answer_notification(false);
    // Called straight on the test thread: system blocks, so each line returns only after its
    // notice was answered.
    EXPECT_TRUE(notify::system(h.handle(), "io.velnor.mail", "Saved", "report.pdf", false));
    EXPECT_FALSE(notify::system(h.handle(), "io.velnor.mail", "Saved", "report.pdf", true));
    // No answer at all (no notification service) counts as not clicked.
    EXPECT_FALSE(notify::system(h.handle(), "io.velnor.mail", "Saved", "report.pdf", false));
    const auto notices = h.fake->notifications();
    // The unanswered third call still posted its notice.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].title, "Saved");
    EXPECT_EQ(notices[0].body, "report.pdf");
    EXPECT_FALSE(notices[0].sound);
    EXPECT_TRUE(notices[1].sound);
}

// A flood of notices from one window costs no more than its bound: while the notification
// service has not yet answered the first post, the rest are records only, and past the bound
// the oldest records go before anything is made for them.
TEST(MailNotice, AFloodMakesNoThreadNorPostPastTheBound)
{
    Harness h;
    two_mailboxes(h);
    h.fake->hold_notifications(true);
    // With answers and posting both held, the first notice sticks in its post and every later one
    // stays a record only.
    h.fake->hold_posting(true);
    constexpr int FLOOD = 3000;
    for (int i = 0; i < FLOOD; ++i) {
        const std::string id = "mail/" + std::to_string(i);
        h.fake->invoke("mail", LOCAL, "mail_notify", Json { { "title", id }, { "body", "B" }, { "threadId", id } });
    }
    // The other window's notice is bounded on its own.
    h.fake->invoke("mail-2", LOCAL, "mail_notify", Json { { "title", "mail-2/0" }, { "body", "B" } });
    // Only the notice being posted has a thread (those it pushed out end at once), and nothing
    // reached the service.
    EXPECT_TRUE(h.fake->wait_until([] { return notify::waiting() == 1; }));
    // Posting is held, so not even the first notice has reached the service.
    EXPECT_TRUE(h.fake->notifications().empty());

    // Posting resumes one notice at a time; the kept set is the newest 20 of the 3000, mail/2980
    // to mail/2999, plus mail-2/0.
    h.fake->hold_posting(false);
    std::set<std::string> newest { "mail-2/0" };
    for (int i = FLOOD - static_cast<int>(notify::PENDING_PER_WINDOW); i < FLOOD; ++i)
        newest.insert("mail/" + std::to_string(i));
    EXPECT_TRUE(h.fake->wait_until([&] { return still_waiting(h) == newest; })) << still_waiting(h).size();
    // 20 + 1 threads wait, one per kept notice.
    EXPECT_EQ(notify::waiting(), notify::PENDING_PER_WINDOW + 1);
    // The notices pushed out while their post waited never reached the service either.
    std::set<std::string> posted;
    for (const auto& notice : h.fake->notifications())
        posted.insert(notice.title);
    // The posted titles equal the kept ones, so no pushed-out notice reached the service.
    EXPECT_EQ(posted, newest);

    h.fake->hold_notifications(false);
    ASSERT_TRUE(h.fake->wait_until([] { return notify::waiting() == 0; }));
}

// Download notices of a window are bounded as its mail notices are, apart from them: the newest
// stay, the oldest are withdrawn (or never posted), and a click on one still shows its file.
TEST(DownloadNotice, AWindowKeepsItsNewestNoticesAndTheOlderAreTakenAway)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->user_focuses("none");
    h.fake->hold_notifications(true);
    // A mail notice for the same window counts apart from its downloads, so it stays among the
    // waiting.
    h.fake->invoke("mail", LOCAL, "mail_notify", Json { { "title", "mail" }, { "body", "B" } });
    // 25 saves, five past the bound, so f0 to f4 go and f5 to f24 stay.
    constexpr std::size_t SAVED = notify::PENDING_PER_WINDOW + 5;
    const std::filesystem::path folder = "/saved";
    for (std::size_t i = 0; i < SAVED; ++i)
        notify::downloaded(h.handle(), folder / ("f" + std::to_string(i)), "mail");
    std::set<std::string> expected { "mail" };
    for (std::size_t i = SAVED - notify::PENDING_PER_WINDOW; i < SAVED; ++i)
        expected.insert("Downloaded f" + std::to_string(i));
    EXPECT_TRUE(h.fake->wait_until([&] { return still_waiting(h) == expected; })) << still_waiting(h).size();
    EXPECT_EQ(notify::waiting(), notify::PENDING_PER_WINDOW + 1);

    // 26 answers are queued, at least one for each of the 21 waiting notices.
    for (std::size_t i = 0; i <= SAVED; ++i)
        h.fake->answer_notification(true);
    h.fake->hold_notifications(false);
    ASSERT_TRUE(h.fake->wait_until([] { return notify::waiting() == 0; }));
    // Only clicked download notices reveal a file; the mail notice's click reveals nothing.
    const auto revealed = h.fake->revealed();
    std::set<std::string> shown;
    for (const auto& path : revealed)
        shown.insert("Downloaded " + path.filename().string());
    expected.erase("mail");
    EXPECT_EQ(shown, expected);
    // The set matches and the count is exactly 20, so each kept download notice revealed its file
    // once and no pushed-out notice revealed any.
    EXPECT_EQ(revealed.size(), notify::PENDING_PER_WINDOW);
}
