// End-to-end tests of the application: its end-to-end build on a private Xvfb display with
// openbox, the loopback mail service at the built-in address, and a stub system opener.

#include "app_test.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace e2e;

namespace {

const std::string TITLE = "^Velnor Mail [0-9.]+$";

// The mail page of the test service: it listens for mailto links, sets the unread count, and
// holds two frames that try the same call.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: dashboard</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
velnor.listen('velnor://mailto', e => report('mailto ' + e.payload)).then(() => report('listening'),
                                                                         e => report('listen refused ' + e));
velnor.invoke('mail_unread', { count: 3 }).then(a => report('unread ok ' + JSON.stringify(a)),
                                                e => report('unread refused ' + e));
</script>
<iframe src="{B}/page/child"></iframe>
<iframe src="data:text/html,%3Cscript%3Efetch('velnor-ipc://localhost/mail_unread',{method:'POST',headers:{'Content-Type':'application/json'},body:'{%22count%22:4}'}).then(r=%3Er.text()).then(t=%3Efetch('{A}/report',{method:'POST',body:'data answer '+t}))%3C/script%3E"></iframe>
)";

const char* CHILD = R"(<script>
fetch('velnor-ipc://localhost/mail_unread', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: '{"count":5}' })
  .then(r => r.text()).then(t => fetch('{A}/report', { method: 'POST', body: 'cross-origin answer ' + t }));
</script>)";

// `a` is the built-in mail service of the end-to-end build.
class AppE2E : public AppServicesTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppServicesTest::SetUp());
        a->at("/dashboard/mail", fill(DASHBOARD));
        b->at("/dashboard/mail", fill(DASHBOARD));
        b->page("child", fill(CHILD));
    }

    std::string geometry(const std::string& window) { return run({ "xdotool", "getwindowgeometry", window }, env()); }
};

} // namespace

TEST_F(AppE2E, PlainStartBuildsMailHiddenAndShowsItAfterTheFirstLoad)
{
    a->hold("/dashboard/mail");
    auto app = launch();
    ASSERT_TRUE(a->requests().wait("START /dashboard/mail", LOAD_LIMIT));
    // "mail" is loading its first page (the request above came from it) and nothing is shown.
    EXPECT_TRUE(windows(TITLE).empty());
    a->release();
    EXPECT_EQ(wait_windows(TITLE).size(), 1u);
    EXPECT_TRUE(a->reports().wait("listening", LOAD_LIMIT));
    screenshot("app-mail-shown.png");
}

TEST_F(AppE2E, TheMailPageMayCallItsCommandsFramesAndOtherAddressesMayNot)
{
    auto app = launch();
    auto& reports = a->reports();
    EXPECT_EQ(reports.wait("unread", LOAD_LIMIT).value_or("<none>"), "unread ok null");
    const std::string refusal = "\"Command mail_unread not allowed by ACL\"";
    EXPECT_EQ(reports.wait("cross-origin answer", LOAD_LIMIT).value_or("<none>"), "cross-origin answer " + refusal);
    EXPECT_EQ(reports.wait("data answer", LOAD_LIMIT).value_or("<none>"), "data answer " + refusal);
    app.reset();

    // The same page from an address other than the built-in one.
    const std::size_t seen = reports.all().size();
    auto elsewhere = launch({}, { .mail_server = b->origin() });
    EXPECT_EQ(reports.wait("unread", LOAD_LIMIT, seen).value_or("<none>"),
        "unread refused Command mail_unread not allowed by ACL");
    EXPECT_EQ(reports.wait("listen", LOAD_LIMIT, seen).value_or("<none>"),
        "listen refused Command shell:event|listen not allowed by ACL");
}

TEST_F(AppE2E, SecondLaunchWithMailtoReachesTheFirstAndExits)
{
    auto first = launch();
    ASSERT_TRUE(a->reports().wait("listening", LOAD_LIMIT));
    ASSERT_EQ(wait_windows(TITLE).size(), 1u);
    auto second = launch({ "mailto:friend@example.com?subject=Hi" });
    EXPECT_EQ(second->wait_exit(10s), 0);
    EXPECT_EQ(
        a->reports().wait("mailto", LOAD_LIMIT).value_or("<none>"), "mailto mailto:friend@example.com?subject=Hi");
    // Still the one window of the first process.
    EXPECT_EQ(windows(TITLE, false).size(), 1u);
}

TEST_F(AppE2E, GeometryOfMailSurvivesARestartAFurtherWindowsDoesNot)
{
    auto first = launch();
    auto shown = wait_windows(TITLE);
    ASSERT_EQ(shown.size(), 1u);
    const std::string mail = shown[0];
    // "New window" through its accelerator opens "mail-2".
    run({ "xdotool", "windowactivate", "--sync", mail }, env());
    run({ "xdotool", "key", "--clearmodifiers", "ctrl+shift+n" }, env());
    auto both = wait_windows(TITLE, 2);
    ASSERT_EQ(both.size(), 2u) << "the New window accelerator opened nothing";
    const std::string other = both[0] == mail ? both[1] : both[0];
    const std::string default_size = geometry(other).substr(geometry(other).find("Geometry:"));
    for (const auto& window : { mail, other }) {
        run({ "xdotool", "windowsize", "--sync", window, "1000", "700" }, env());
        run({ "xdotool", "windowmove", "--sync", window, "90", "60" }, env());
    }
    const std::string moved = geometry(mail);
    const auto file = sandbox.root() / "config" / "io.velnor.mail" / ".window-state.json";
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        if (read_file(file).find("\"width\": 1000") != std::string::npos)
            break;
    }
    first.reset();

    auto second = launch();
    auto again = wait_windows(TITLE);
    ASSERT_EQ(again.size(), 1u);
    std::this_thread::sleep_for(300ms); // let the window manager place it
    EXPECT_EQ(geometry(again[0]).substr(geometry(again[0]).find("Position:")), moved.substr(moved.find("Position:")));
    const std::string state = read_file(file);
    EXPECT_NE(state.find("\"mail\""), std::string::npos) << state;
    EXPECT_EQ(state.find("mail-2"), std::string::npos) << state;
    EXPECT_NE(default_size, "Geometry: 1000x700");
}

// A mailbox page that follows a link to a host outside the mail service and its partners.
const char* OUTSIDE_LINK = R"(<!doctype html><title>mail</title>
<p>Test mail service: a link to elsewhere</p>
<a id="out" href="https://outside.example/offer?x=1&y=two">elsewhere</a>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
addEventListener('load', () => {
  document.getElementById('out').click();
  setTimeout(() => report('still at ' + location.href), 1500);
});
</script>)";

TEST_F(AppE2E, OutsideLinkGoesToTheSystemOpenerAndThePageStays)
{
    a->at("/dashboard/mail", fill(OUTSIDE_LINK));
    auto app = launch();
    const auto stayed = a->reports().wait("still at", LOAD_LIMIT);
    ASSERT_TRUE(stayed) << "the mailbox page did not report back";
    EXPECT_EQ(*stayed, "still at " + a->origin() + "/dashboard/mail");
    std::vector<std::string> opened;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        opened = sandbox.opened();
        if (!opened.empty())
            break;
    }
    EXPECT_EQ(opened, std::vector<std::string> { "https://outside.example/offer?x=1&y=two" });
}

TEST_F(AppE2E, ALocalPageInMailMayCallMailUnread)
{
    // With the service address on the local-page origin, "mail" opens this build's probe page.
    auto app = launch({}, { .mail_server = "velnor://localhost" });
    const auto log = sandbox.root() / "home" / ".local" / "state" / "io.velnor.mail" / "page.log";
    std::string text;
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        text = read_file(log);
        if (text.find("probe local unread") != std::string::npos)
            break;
    }
    EXPECT_NE(text.find(" probe local unread ok null\n"), std::string::npos) << text;
}
