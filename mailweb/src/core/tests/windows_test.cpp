/*
 * Tests mailbox windows through a Harness built on a fake shell, which advances its clock by hand
 * and simulates page loads, user actions and download requests. The tests check label parsing, the
 * timing and one-time reveal of the main "mail" window, how its URL is built from home and a
 * pending mailto, and which window front_mailbox picks. Each window that is checked is looked up
 * by label and shows the config it was built with, its visibility and the list of shell requests
 * made on it. The last test builds separate applications to show that download handlers stay with
 * the application they were given to.
 */
#include "app_test_support.hpp"
#include "core/config.hpp"
#include "core/windows.hpp"
#include "shell/fake/fake.hpp"
#include "states_app.hpp"
#include "url/url.hpp"

#include <fstream>

using namespace std::chrono_literals;
using apptest::Harness;
using shell::PageLoad;

TEST(IsMailbox, Labels)
{
    // "mail-4294967295" is the largest 32-bit unsigned value. Leading zeros and a single "+" are
    // accepted.
    for (const char* yes : { "mail", "mail-2", "mail-007", "mail-+5", "mail-4294967295", "mail-0" })
        EXPECT_TRUE(core::is_mailbox(yes)) << yes;
    // "mail-4294967296" overflows 32 bits. "mail--1" and "mail-+-1" leave a sign in place of a
    // digit. The remaining entries fail the exact "mail" or "mail-" prefix match, or have no
    // digits after it.
    for (const char* no : { "mail-", "mail-+", "mail--1", "mail-4294967296", "mail-2a", "Mail", "mailbox", "email-1",
             "email-", "mail-+-1", "mail- 2", "" })
        EXPECT_FALSE(core::is_mailbox(no)) << no;
}

TEST(Mailbox, PlainLaunchBuildsMailHiddenAfter400ms)
{
    Harness h;
    // With the Harness alone, "mail" does not exist until 400 ms have passed. It is then built
    // hidden.
    h.fake->advance(399ms);
    EXPECT_EQ(h.window("mail"), nullptr);
    h.fake->advance(1ms);
    auto* mail = h.window("mail");
    ASSERT_NE(mail, nullptr);
    EXPECT_FALSE(mail->visible);
    EXPECT_EQ(mail->url, "https://mail.test/dashboard/mail");
    EXPECT_EQ(mail->config.title, "Velnor Mail " + std::string(apptest::VERSION));
    EXPECT_EQ(mail->config.width, 1280);
    EXPECT_EQ(mail->config.height, 820);
    EXPECT_EQ(mail->config.min_width, 900);
    EXPECT_EQ(mail->config.min_height, 600);
    EXPECT_FALSE(mail->config.file_drop);
    EXPECT_EQ(mail->config.background, (shell::Rgba { 255, 255, 255, 255 }));
    EXPECT_EQ(mail->config.user_agent, core::USER_AGENT);
    ASSERT_EQ(mail->config.init_scripts.size(), 1u);
    // The only init script is the page log script, recognised here by the marker it contains.
    EXPECT_NE(mail->config.init_scripts[0].find("__velnorPageLog"), std::string::npos);
}

TEST(Mailbox, RevealedOnceByFirstLoadThenNeverAgain)
{
    Harness h;
    h.start_with_mailbox();
    // A Started load is ignored. Only a Finished load reveals the window.
    h.fake->page_load("mail", PageLoad::Stage::Started);
    EXPECT_FALSE(h.window("mail")->visible);
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    auto* mail = h.window("mail");
    EXPECT_TRUE(mail->visible);
    EXPECT_TRUE(mail->focused);
    // The first reveal makes the three show_window requests in this order.
    EXPECT_EQ(mail->requests, (std::vector<std::string> { "unminimize", "show", "focus" }));

    // A reload, later loads and the reveal timer bring it forward no more.
    h.fake->user_minimizes("mail");
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->advance(3s);
    // After the first reveal, the reveal flag blocks later loads and the 3 s timer, so no fourth
    // request appears and the user's minimise stands.
    EXPECT_EQ(mail->requests.size(), 3u);
    EXPECT_TRUE(mail->minimized);
}

TEST(Mailbox, RevealedAfter3sWhenThePageNeverLoads)
{
    Harness h;
    h.start_with_mailbox();
    // The reveal timer counts 3000 ms from the build that start_with_mailbox triggers.
    h.fake->advance(2999ms);
    EXPECT_FALSE(h.window("mail")->visible);
    h.fake->advance(1ms);
    EXPECT_TRUE(h.window("mail")->visible);
    EXPECT_TRUE(h.window("mail")->focused);
}

TEST(Mailbox, RebuiltMailIsRevealedLikeTheFirst)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->user_closes("mail");
    // The rebuilt "mail" gets a new reveal flag, so it starts hidden again and waits for its own
    // load.
    core::open_mailbox(h.handle());
    ASSERT_NE(h.window("mail"), nullptr);
    EXPECT_FALSE(h.window("mail")->visible);
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    EXPECT_TRUE(h.window("mail")->visible);
}

TEST(Mailbox, PendingMailtoBecomesFormEncodedQueryKey)
{
    Harness h({ "MAILTO:Some One <a@b.test>?subject=x=y" });
    h.start_with_mailbox();
    // The mailto is form-encoded as the value of one "mailto" query pair. Spaces become "+", and
    // ':', '<', '@', '>', '?' and '=' are percent-encoded. The scheme's case is kept.
    EXPECT_EQ(h.window("mail")->url,
        "https://mail.test/dashboard/mail?mailto=MAILTO%3ASome+One+%3Ca%40b.test%3E%3Fsubject%3Dx%3Dy");
    // Building "mail" takes the pending mailto, so the state is left empty.
    EXPECT_TRUE(h.handle().state<core::LaunchMailto>().empty());
}

TEST(Mailbox, HomePathQueryAndFragmentAreReplaced)
{
    Harness h({}, "https://mail.test:8443/base/path?q=1#frag");
    h.start_with_mailbox();
    // The absolute path replaces home's path, query and fragment, while scheme, host and port are
    // kept.
    EXPECT_EQ(h.window("mail")->url, "https://mail.test:8443/dashboard/mail");
}

TEST(Mailbox, OpenFrontsExistingMailWithoutTakingMailto)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->user_minimizes("mail");
    h.handle().state<core::LaunchMailto>().set("mailto:x@y.test");
    core::open_mailbox(h.handle());
    auto* mail = h.window("mail");
    EXPECT_FALSE(mail->minimized);
    EXPECT_TRUE(mail->focused);
    EXPECT_FALSE(h.handle().state<core::LaunchMailto>().empty());
    // Only one window exists, so the existing one was fronted and no second one was built.
    EXPECT_EQ(h.fake->labels_in_order().size(), 1u);
}

TEST(Mailbox, BuildFailureGoesToThePageLog)
{
    Harness h;
    h.fake->fail_window_builds("no display");
    h.handle().state<core::LaunchMailto>().set("mailto:lost@y.test");
    h.fake->advance(400ms);
    EXPECT_EQ(h.window("mail"), nullptr);
    // The mailto is taken before the build is tried, so a failed build loses it.
    EXPECT_TRUE(h.handle().state<core::LaunchMailto>().empty()); // the taken mailto is lost
    std::ifstream log(h.home / ".local/state/io.velnor.mail/page.log");
    std::string line;
    std::getline(log, line);
    EXPECT_TRUE(line.ends_with(" The mailbox window could not open: no display")) << line;
}

TEST(FrontMailbox, FocusedMailboxThenMailThenAnyMailbox)
{
    Harness h;
    EXPECT_FALSE(core::front_mailbox(h.handle()));
    const url::Url home = *url::Url::parse("https://mail.test");
    // The "email-1" window is built here, but it is never a mailbox because its label fails
    // is_mailbox.
    ASSERT_TRUE(core::window(h.handle(), "email-1", home, home).ok()); // no mailbox, whatever it is
    EXPECT_FALSE(core::front_mailbox(h.handle()));
    ASSERT_TRUE(core::window(h.handle(), "mail-3", home, home).ok());
    EXPECT_EQ(core::front_mailbox(h.handle())->label(), "mail-3");
    ASSERT_TRUE(core::window(h.handle(), "mail", home, home).ok());
    EXPECT_EQ(core::front_mailbox(h.handle())->label(), "mail");
    h.fake->user_focuses("mail-3");
    // A focused mailbox wins over "mail". When a non-mailbox window has focus, "mail" is picked
    // again.
    EXPECT_EQ(core::front_mailbox(h.handle())->label(), "mail-3");
    h.fake->user_focuses("email-1");
    EXPECT_EQ(core::front_mailbox(h.handle())->label(), "mail");
}

TEST(Mailbox, FurtherWindowsShowOnEveryLoadAndAfter3s)
{
    Harness h;
    h.start_with_mailbox();
    const url::Url home = *url::Url::parse("https://mail.test");
    ASSERT_TRUE(core::window(h.handle(), "mail-2", home, home).ok());
    h.fake->advance(3s);
    EXPECT_TRUE(h.window("mail-2")->visible);
    // A further window's timer only calls show, with no unminimise or focus. Every Finished load
    // calls show again.
    EXPECT_EQ(h.window("mail-2")->requests, std::vector<std::string> { "show" });
    h.fake->page_load("mail-2", PageLoad::Stage::Finished);
    EXPECT_EQ(h.window("mail-2")->requests, (std::vector<std::string> { "show", "show" }));
}

// Each application carries its own download handlers: two built in one process never reach
// each other's, and one built without any leaves its downloads to the shell.
TEST(Mailbox, EachApplicationUsesItsOwnDownloadHandlers)
{
    struct Built : coretest::StatesApp {
        std::vector<std::string> seen;
        // Handlers that note each download they are asked about in `seen`; none without it.
        static std::shared_ptr<core::DownloadHandlers> noting(std::vector<std::string>* seen)
        {
            core::DownloadHandlers handlers;
            if (seen) {
                // The pointer is only stored here. It is dereferenced when a download is
                // requested, after Built is fully constructed, so a Built object must stay where
                // it was made.
                handlers.requested = [seen](shell::App, shell::Window window, shell::DownloadRequested& request) {
                    seen->push_back(window.label() + " " + request.url);
                    // Returning false shows up as an empty destination in the fake's result, which
                    // is unlike the bare application.
                    return false;
                };
            }
            return std::make_shared<core::DownloadHandlers>(std::move(handlers));
        }
        explicit Built(bool with_handler)
            : StatesApp(noting(with_handler ? &seen : nullptr))
        {
            const auto home = url::Url::parse("https://mail.test").value();
            EXPECT_TRUE(core::window(*app, "mail", core::mailbox_page(home), home).ok());
        }
    };
    Built first(true), second(true), bare(false);
    EXPECT_FALSE(
        first.fake
            ->request_download("mail", "https://mail.test/one.pdf", first.fake->cache_root().parent_path() / "one.pdf")
            .destination);
    EXPECT_FALSE(
        second.fake
            ->request_download("mail", "https://mail.test/two.pdf", second.fake->cache_root().parent_path() / "two.pdf")
            .destination);
    EXPECT_TRUE(bare.fake
                    ->request_download(
                        "mail", "https://mail.test/three.pdf", bare.fake->cache_root().parent_path() / "three.pdf")
                    .destination);
    EXPECT_EQ(first.seen, std::vector<std::string> { "mail https://mail.test/one.pdf" });
    EXPECT_EQ(second.seen, std::vector<std::string> { "mail https://mail.test/two.pdf" });
}
