/*
 * Tests start-up. It checks how the first mailto argument is picked, how the home address is
 * chosen from an optional environment value, and the order in which facilities and states are
 * registered, window-state settings included. It also covers how a launch-time open request fills
 * the launch mailto, the dock menu, and a viewer-only launch left without a mail window.
 */
#include "app/start.hpp"
#include "app_test_support.hpp"
#include "attach/attach.hpp"
#include "core/config.hpp"
#include "core/windows.hpp"
#include "dock/dock.hpp"
#include "downloads/state.hpp"
#include "viewer/viewer.hpp"

using namespace std::chrono_literals;
using apptest::Harness;

TEST(LaunchMailto, FirstMailtoArgumentInItsOwnCase)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    // The match needs the seven bytes "mailto:" at the very start of an argument, in any letter
    // case. The argument is returned as given, and an invalid UTF-8 argument before it is skipped.
    const Case cases[] = {
        { "none", { "--flag", "file.pdf" }, std::nullopt },
        { "capitals first", { "MAILTO:A@B.test", "mailto:c@d.test" }, "MAILTO:A@B.test" },
        { "mixed case", { "-x", "MaIlTo:x" }, "MaIlTo:x" },
        { "exactly seven bytes", { "mailto:" }, "mailto:" },
        { "six bytes", { "mailto" }, std::nullopt },
        { "not at the start", { " mailto:x" }, std::nullopt },
        { "invalid UTF-8 argument is passed over", { "\xff\xfe", "mailto:z" }, "mailto:z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(start::launch_mailto(c.args), c.expected) << c.name;
}

TEST(Home, EnvironmentValueWhenItIsAnAbsoluteUrl)
{
    // The expected fallback: the built-in service address in its parsed text form.
    const auto built_in = url::Url::parse(config::MAIL_SERVICE)->text();
    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/" },
        { "https://mail.test/base?x", "https://mail.test/base?x" },
        { "not a url", built_in },
        { "", built_in },
        { "/relative/path", built_in },
        { "https://bad\xff.test/", built_in },
    };
    for (const auto& c : cases)
        EXPECT_EQ(start::choose_home(c.value).text(), c.expected) << c.value;
    EXPECT_EQ(start::choose_home(nullptr).text(), built_in);
}

TEST(Start, RegistersFacilitiesAndStatesInOrder)
{
    Harness h({}, apptest::SERVICE, false);
    EXPECT_EQ(h.fake->facility_order(),
        (std::vector<std::string> { "single-instance", "deep-link", "dialog", "updater", "window-state" }));
    const auto& window_state = h.fake->registrations().window_state;
    ASSERT_TRUE(window_state);
    EXPECT_EQ(window_state->file_name, ".window-state.json");
    EXPECT_EQ(window_state->flags, 55u);
    // The window-state filter accepts exactly the label "mail" and rejects other labels such as
    // "mail-2" or a viewer's "email-1".
    EXPECT_TRUE(window_state->filter("mail"));
    EXPECT_FALSE(window_state->filter("mail-2"));
    EXPECT_FALSE(window_state->filter("email-1"));
    EXPECT_EQ(h.fake->state_order(),
        (std::vector<std::type_index> { typeid(core::Home), typeid(core::LaunchMailto), typeid(downloads::Downloads),
            typeid(viewer::Emails), typeid(attach::Held), typeid(core::SignIn), typeid(core::DownloadHandlers) }));
}

TEST(Setup, LaunchUrlFillsLaunchMailtoOnlyWhenEmpty)
{
    {
        Harness h({}, apptest::SERVICE, false);
        // The file URL is passed over, and the mailto link fills the launch mailto, which the
        // mailbox then uses as its query.
        h.fake->launch_with_open_request({ "file:///tmp/x.pdf", "mailto:from-link@x.test" });
        h.run();
        h.start_with_mailbox();
        EXPECT_EQ(h.window("mail")->url, "https://mail.test/dashboard/mail?mailto=mailto%3Afrom-link%40x.test");
    }
    {
        // A mailto command-line argument was set first, so the open request's link does not
        // replace it.
        Harness h({ "mailto:from-arg@x.test" }, apptest::SERVICE, false);
        h.fake->launch_with_open_request({ "mailto:from-link@x.test" });
        h.run();
        h.start_with_mailbox();
        EXPECT_EQ(h.window("mail")->url, "https://mail.test/dashboard/mail?mailto=mailto%3Afrom-arg%40x.test");
    }
    {
        Harness h({}, apptest::SERVICE, false);
        // A failure to fetch launch URLs leaves the launch mailto empty and the dashboard plain.
        h.fake->set_launch_urls_error(true);
        h.run();
        h.start_with_mailbox();
        EXPECT_EQ(h.window("mail")->url, "https://mail.test/dashboard/mail");
    }
}

TEST(Setup, RegistersTheDockAction)
{
    Harness h;
    EXPECT_EQ(dock::menu_titles(), std::vector<std::string> { "Add another account" });
}

TEST(Setup, TimerLeavesViewerOnlyLaunchAlone)
{
    Harness h;
    // With only a viewer window open, letting 400 ms pass must not build the mail window.
    const url::Url page = *url::Url::parse("velnor://localhost/email.html");
    shell::WindowConfig viewer;
    viewer.label = "email-1";
    viewer.url = page.text();
    ASSERT_TRUE(h.handle()->build_window(viewer).ok());
    h.fake->advance(400ms);
    EXPECT_EQ(h.window("mail"), nullptr);
}
