// End-to-end tests of where a mailbox window's page and its frames may lead it: a frame of
// another origin that marks its own navigations as service downloads, a download link of the
// service, and a script that opens a window.

#include "app_test.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

using namespace e2e;

namespace {

const std::string TITLE = "^Velnor Mail [0-9.]+$";
// The shell lets a window hand this many URLs a minute to the opener without a user's action.
constexpr std::size_t UNPROMPTED_HAND_OFFS = 3;
const std::string REPORT = "%PDF-1.4 a quarterly report\n";

// `a` is the built-in mail service of the end-to-end build, `b` another origin on its host.
class NavigationE2E : public AppServicesTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppServicesTest::SetUp());
        ASSERT_EQ(a->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        chosen_folder_setting();
    }

    // The page with "{A_PORT}" standing for the built-in service's port as well.
    std::string fill(const std::string& html) const
    {
        return replace_all(TwoServicesTest::fill(html), "{A_PORT}", std::to_string(a->port()));
    }

    std::filesystem::path downloads() const { return sandbox.root() / "downloads"; }
    std::filesystem::path staging() const { return sandbox.root() / "cache" / "io.velnor.mail" / "downloading"; }

    // Whether nothing was written where downloads go.
    bool nothing_downloaded() const
    {
        std::error_code error;
        for (const auto& folder : { downloads(), staging() }) {
            if (std::filesystem::directory_iterator(folder, error) != std::filesystem::directory_iterator())
                return false;
        }
        return true;
    }
};

// The mail page holds a frame of another origin; it reports what it hears from the frame with
// its own address, and any file it is told was saved.
const char* FRAMED_MAILBOX = R"(<!doctype html><title>mail</title>
<p>Test mail service: a frame of another origin</p>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
velnor.listen('velnor://downloaded', e => report('downloaded ' + JSON.stringify(e.payload)));
addEventListener('message', e => report('mailbox at ' + location.href + ' heard ' + e.data));
</script>
<iframe src="{B}/page/steer#{TO}"></iframe>
)";

// The frame navigates itself to the address after its "#", and a moment later, if it is still
// there, to the landing page without the mark.
const char* STEERING_FRAME = R"(<script>
fetch('{A}/report', { method: 'POST', body: 'steering' }).then(() => {
  location.href = location.hash.slice(1);
  setTimeout(() => { location.href = '{B}/page/landing'; }, 1000);
});
</script>)";

const char* LANDING = R"(<script>
const where = window === top ? 'top' : 'frame';
fetch('{A}/report', { method: 'POST', body: 'landed in the ' + where });
parent.postMessage('landed in the ' + where, '*');
</script>)";

} // namespace

TEST_F(NavigationE2E, AFramesMarkedNavigationsToFtpOrAnotherPortLeaveTheMailboxWhereItIsAndDownloadNothing)
{
    b->page("steer", fill(STEERING_FRAME));
    b->page("landing", fill(LANDING));
    const std::string mailbox = a->origin() + "/dashboard/mail";
    auto& reports = a->reports();
    // The service's host over FTP, and another port of it (the other origin's own server).
    for (const std::string& to :
        { fill("ftp://127.0.0.1:{A_PORT}/x?download=1"), fill("{B}/page/landing?download=1") }) {
        SCOPED_TRACE(to);
        const std::size_t from = reports.all().size();
        a->at("/dashboard/mail", replace_all(fill(FRAMED_MAILBOX), "{TO}", to));
        auto app = launch();
        ASSERT_TRUE(reports.wait("steering", LOAD_LIMIT, from)) << "the frame did not load";
        EXPECT_EQ(reports.wait("landed", LOAD_LIMIT, from).value_or("<none>"), "landed in the frame");
        EXPECT_EQ(reports.wait("mailbox at", LOAD_LIMIT, from).value_or("<none>"),
            "mailbox at " + mailbox + " heard landed in the frame");
    }
    EXPECT_FALSE(reports.contains("downloaded"));
    EXPECT_TRUE(nothing_downloaded());
}

namespace {

// The mail page sets a session cookie, watches its document for elements it did not make and
// clicks it did not make, then clicks its own download link.
const char* LINK_MAILBOX = R"(<!doctype html><title>mail</title>
<p>Test mail service: a download link</p>
<a id="link" href="/files/report.pdf?download=1">the report</a>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
document.cookie = 'session=kept; path=/; Secure';
new MutationObserver(records => {
  for (const record of records)
    for (const node of record.addedNodes)
      if (node.nodeType === Node.ELEMENT_NODE)
        report('foreign element ' + node.nodeName);
}).observe(document, { childList: true, subtree: true });
addEventListener('click', e => { if (e.target.id !== 'link') report('foreign click on ' + e.target.nodeName); }, true);
velnor.listen('velnor://downloaded', e => report('downloaded ' + e.payload.path + ' at ' + location.href))
  .then(() => { document.getElementById('link').click(); report('clicked'); });
</script>)";

} // namespace

TEST_F(NavigationE2E, AServiceDownloadLinkSavesItsFileWithThePagesCookieAndLeavesThePageAlone)
{
    a->at("/dashboard/mail", LINK_MAILBOX);
    // The file only for the page's session, as a mail service serves its attachments.
    a->server().set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/files/report.pdf")
            return httplib::Server::HandlerResponse::Unhandled;
        if (request.get_header_value("Cookie").find("session=kept") == std::string::npos) {
            response.status = 403;
            response.set_content("no session", "text/plain");
        } else {
            response.set_content(REPORT, "application/pdf");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    auto app = launch();
    auto& reports = a->reports();
    ASSERT_TRUE(reports.wait("clicked", LOAD_LIMIT)) << "the mail page did not click its link";
    const auto saved = reports.wait("downloaded", LOAD_LIMIT);
    ASSERT_TRUE(saved) << "the download was not announced";
    EXPECT_EQ(*saved, "downloaded " + (downloads() / "report.pdf").string() + " at " + a->origin() + "/dashboard/mail");
    EXPECT_EQ(read_file(downloads() / "report.pdf"), REPORT);
    for (const auto& line : reports.all())
        EXPECT_FALSE(line.starts_with("foreign")) << line;
}

namespace {

// A button covering the page opens an outside page with a script, then ten more, then leads
// the page to another outside address; a second click leads it to a last one, whose hand-off
// marks the end of the clicks'.
const char* OPENING_MAILBOX = R"(<!doctype html><title>mail</title>
<style>html, body { margin: 0; height: 100% } #open { position: fixed; inset: 0; font: 40px sans-serif }</style>
<button id="open">open the outside page</button>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
let clicks = 0;
document.getElementById('open').addEventListener('click', () => {
  if (++clicks > 1) {
    location.href = 'https://outside.example/after';
    return;
  }
  report('window.open answered ' + window.open('https://outside.example/from-script'));
  for (let i = 0; i < 10; ++i)
    window.open('https://outside.example/more?n=' + i);
  location.href = 'https://outside.example/unpaid';
});
report('ready');
</script>)";

} // namespace

TEST_F(NavigationE2E, WindowOpenOfAnOutsideUrlFromAClickReachesTheOpenerOnceAndMoreOpensAreBudgeted)
{
    a->at("/dashboard/mail", OPENING_MAILBOX);
    auto app = launch();
    ASSERT_TRUE(a->reports().wait("ready", LOAD_LIMIT)) << "the mail page did not load";
    const std::string window = wait_window(TITLE, LOAD_LIMIT);
    ASSERT_FALSE(window.empty());
    run({ "xdotool", "windowactivate", "--sync", window }, env());
    run({ "xdotool", "mousemove", "--window", window, "400", "300", "click", "1" }, env());
    EXPECT_EQ(a->reports().wait("window.open", LOAD_LIMIT).value_or("<none>"), "window.open answered null");
    // Past the second in which a click vouches for what follows it, so that the two are apart.
    std::this_thread::sleep_for(1500ms);
    run({ "xdotool", "mousemove", "--window", window, "400", "300", "click", "1" }, env());

    const auto opened = sandbox.opened_until(
        [](const auto& lines) {
            return std::find(lines.begin(), lines.end(), "https://outside.example/after") != lines.end();
        },
        LOAD_LIMIT);
    // The click pays for its first hand-off, its first window; the rest of its windows and its
    // navigation count as no person's, of which the window may hand a few a minute to the
    // opener. The second click pays for its own.
    std::vector<std::string> expected { "https://outside.example/from-script" };
    for (std::size_t i = 0; i < UNPROMPTED_HAND_OFFS; ++i)
        expected.push_back("https://outside.example/more?n=" + std::to_string(i));
    expected.push_back("https://outside.example/after");
    EXPECT_EQ(opened, expected);
    // No window of the application's was made for the script.
    EXPECT_EQ(windows(TITLE), std::vector<std::string> { window });
}
