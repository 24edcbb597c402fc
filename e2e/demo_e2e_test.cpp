// End-to-end test of the demo that `./dev run` shows without a mail service: tools/run-demo
// (what `./dev run` hands over to once built) on a private Xvfb display, with the demo mail
// service, the demo build of the application and a stub system opener. The demo service
// prints every answer of the mailbox page, so the test reads what the page saw.

#include "desktop_test.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>

using namespace e2e;

namespace {

constexpr auto LIMIT = 30s;

class DemoE2E : public DesktopTest {
protected:
    // run-demo BUILD_DIR ARGS..., as `./dev run ARGS...` starts it.
    std::unique_ptr<Driver> demo(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv { VELNOR_DEMO_RUN, VELNOR_DEMO_BUILD };
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Driver>(argv, env(), sandbox.root().string());
    }

    std::string page_line(Driver& driver, const std::string& command, std::size_t from = 0)
    {
        return driver.output().wait("page: " + command + " ", LIMIT, from).value_or("<no answer from the page>");
    }

    // Has the demo page call a command, as its buttons do.
    void order(const std::string& json)
    {
        httplib::SSLClient client("127.0.0.1", VELNOR_DEMO_PORT);
        client.set_ca_cert_path(VELNOR_DEMO_CERT);
        client.enable_server_certificate_verification(true);
        const auto answer = client.Post("/demo/invoke", json, "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << "the demo service took no order";
    }

    // Presses a key in the dialog with this title, once it shows.
    bool press(const std::string& title, const std::string& key)
    {
        const std::string window = wait_window(title, LIMIT);
        if (window.empty())
            return false;
        run({ "xdotool", "windowactivate", "--sync", window }, env());
        run({ "xdotool", "key", "--clearmodifiers", key }, env());
        return true;
    }
};

// A command whose body another part of the application supplies either answers as the pattern
// says or, in a version without that part, names itself as not available.
::testing::AssertionResult answered(const std::string& line, const std::string& call, const std::string& answer)
{
    const std::string unavailable = "page: " + call + " refused " + call.substr(0, call.find(' '))
        + " is not available in this version of Velnor Mail";
    if (line == unavailable || std::regex_match(line, std::regex(answer)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << line;
}

} // namespace

TEST_F(DemoE2E, DevRunShowsTheDemoMailboxWhosePageCallsEachKindOfCommand)
{
    const auto held = sandbox.root() / "notes.txt";
    {
        std::ofstream out(held);
        out << "twelve bytes";
    }
    auto first = demo({ held.string() });
    ASSERT_TRUE(first->output().wait("service: the demo mail service is at https://127.0.0.1:", LIMIT))
        << "the demo service did not start";

    // Synchronous, on the main thread: the unread count of the demo inbox goes to the badge.
    EXPECT_EQ(page_line(*first, "mail_unread"), "page: mail_unread {\"count\":3} answered null");

    // Asynchronous, on the shell's runtime: the memory report at load, and the folder picker on
    // the page's order, which waits for the user (here: closed without a choice).
    const std::string memory = page_line(*first, "mail_memory");
    EXPECT_TRUE(std::regex_match(memory, std::regex("page: mail_memory answered [1-9][0-9]*"))) << memory;
    order(R"({"command":"mail_choose_download_folder"})");
    EXPECT_TRUE(press("^Choose a folder for downloads$", "Escape")) << "no folder picker showed";
    EXPECT_EQ(page_line(*first, "mail_choose_download_folder"), "page: mail_choose_download_folder answered null");

    // Raw bytes: the file given on the command line waits to be attached, and the page reads
    // its bytes, which arrive as an ArrayBuffer.
    const std::string taken = page_line(*first, "mail_take_files");
    std::smatch token;
    ASSERT_TRUE(std::regex_match(
        taken, token, std::regex(R"re(page: mail_take_files answered \[\{"token":"([^"]+)","name":"notes.txt"\}\])re")))
        << taken;
    EXPECT_EQ(page_line(*first, "mail_read_file"),
        "page: mail_read_file {\"token\":\"" + token[1].str() + "\"} answered 12 bytes");

    // An event: a second `./dev run` with a mailto: link finds the demo running, hands the link
    // to the running application and ends; the page receives it.
    auto second = demo({ "mailto:ada@example.com?subject=Hi" });
    EXPECT_EQ(second->wait_exit(LIMIT), 0);
    EXPECT_TRUE(second->output().contains("run-demo: the demo mail service is already running"));
    EXPECT_EQ(first->output().wait("page: event velnor://mailto", LIMIT).value_or("<none>"),
        "page: event velnor://mailto \"mailto:ada@example.com?subject=Hi\"");

    std::this_thread::sleep_for(500ms); // only for the picture: let the page draw the message
    screenshot("demo-mailbox.png");
}

TEST_F(DemoE2E, TheDemoDownloadLinkSavesItsFileAndTheExpiredLinksErrorPageIsDropped)
{
    auto app = demo();
    // The page takes orders once its first round of calls is done.
    ASSERT_NE(page_line(*app, "mail_memory"), "<no answer from the page>");
    order(R"({"click":"download-expired"})");
    order(R"({"click":"download-report"})");
    // No download folder is chosen in a fresh home, so the save dialog asks; Return saves.
    EXPECT_TRUE(press("^Save download$", "Return")) << "no save dialog showed";
    const auto saved = app->output().wait("page: event velnor://downloaded ", LIMIT);
    ASSERT_TRUE(saved) << "no download was announced";
    std::smatch path;
    ASSERT_TRUE(std::regex_search(*saved, path, std::regex(R"re("name":"velnor-demo-report.txt","path":"([^"]+)")re")))
        << *saved;
    std::ifstream in(path[1].str());
    std::string first_line;
    std::getline(in, first_line);
    EXPECT_EQ(first_line, "Velnor Mail demo report");
    const auto home = sandbox.root() / "home";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        EXPECT_NE(entry.path().filename(), "expired-invoice.pdf") << entry.path();
    for (const auto& line : app->output().all())
        EXPECT_EQ(line.find("expired-invoice"), std::string::npos) << line;
}

// "Sign in with the browser" on the demo page: the application opens the demo's sign-in page in
// the "browser" (the demo service plays it), takes the code on its loopback listener and posts it
// with its verifier from the mailbox window, which the service then signs in. In a version
// without browser sign-in the button's call names itself as not available.
TEST_F(DemoE2E, SignInWithTheBrowserFromTheDemoPageEndsSignedInThroughTheBrowser)
{
    auto app = demo();
    ASSERT_NE(page_line(*app, "mail_memory"), "<no answer from the page>");
    const std::size_t from = app->output().all().size();
    order(R"({"click":"browser-sign-in"})");
    const std::string call = "sign_in_in_browser {}";
    const std::string adopted = "service: the application handed over the sign-in code with a matching verifier";
    std::optional<std::string> outcome;
    std::size_t at = from;
    for (auto until = Clock::now() + LIMIT; !outcome && Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        const auto lines = app->output().all();
        for (; at < lines.size() && !outcome; ++at) {
            if (lines[at] == adopted || lines[at].rfind("page: " + call + " refused ", 0) == 0)
                outcome = lines[at];
        }
    }
    ASSERT_TRUE(outcome) << "neither an answer nor a sign-in";
    if (*outcome != adopted) {
        EXPECT_TRUE(answered(*outcome, call, "")); // only "not available" may refuse it
        return;
    }
    EXPECT_TRUE(app->output().wait("service: browser sign-in; the code goes to 127.0.0.1:", 0ms, from));
    EXPECT_FALSE(app->output().wait("service: refused", 0ms, from));
    // The mailbox page comes back and calls its commands again.
    EXPECT_NE(page_line(*app, "mail_unread", at), "<no answer from the page>");
}

// The demo service's half of the browser sign-in, played against a loopback listener of the
// test's own: the browser page sends a one-time code to the listener, and only the verifier of
// the challenge it was given turns that code into a session.
TEST(DemoService, BrowserSignInHandsACodeToTheLoopbackThatOnlyTheVerifierRedeems)
{
    const std::string service = VELNOR_DEMO_SERVICE;
    Driver serving({ service, "serve" }, {});
    ASSERT_TRUE(serving.output().wait("service: the demo mail service is at", LIMIT)) << "the port is taken";

    httplib::Server loopback;
    Lines callbacks;
    loopback.Get("/callback", [&](const httplib::Request& request, httplib::Response& response) {
        callbacks.add(request.get_param_value("state") + " " + request.get_param_value("code"));
        response.set_content("signed in", "text/plain");
    });
    const int port = bind_loopback(loopback, 0);
    ASSERT_GT(port, 0);
    std::thread listening([&] { loopback.listen_after_bind(); });

    // The example verifier and challenge of the PKCE standard.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const std::string origin = "https://127.0.0.1:" + std::to_string(VELNOR_DEMO_PORT);
    httplib::SSLClient client("127.0.0.1", VELNOR_DEMO_PORT);
    client.set_ca_cert_path(VELNOR_DEMO_CERT);
    client.enable_server_certificate_verification(true);

    auto sign_in = [&](const std::string& state) -> std::string {
        const std::size_t seen = callbacks.all().size();
        Driver browser({ service, "browse",
                           origin + "/auth/desktop?app=mail&port=" + std::to_string(port) + "&state=" + state
                               + "&challenge=" + challenge },
            {});
        EXPECT_EQ(browser.wait_exit(LIMIT), 0);
        const auto got = callbacks.wait(state + " ", 0ms, seen);
        return got ? got->substr(state.size() + 1) : "";
    };
    auto adopt = [&](const std::string& code, const std::string& with) {
        return client.Post(
            "/api/desktop-auth/adopt", "code=" + code + "&verifier=" + with, "application/x-www-form-urlencoded");
    };

    const std::string first = sign_in("state-one");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(
        first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    auto refused = adopt(first, "not-the-verifier");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // A code is spent by its first use, even a refused one.
    EXPECT_EQ(adopt(first, verifier)->status, 400);

    const std::string second = sign_in("state-two");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    auto adopted = adopt(second, verifier);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->status, 303);
    EXPECT_EQ(adopted->get_header_value("Location"), "/dashboard/mail");
    const std::string cookie = adopted->get_header_value("Set-Cookie");
    const auto mailbox = client.Get("/dashboard/mail", { { "Cookie", cookie.substr(0, cookie.find(';')) } });
    ASSERT_TRUE(mailbox);
    EXPECT_NE(mailbox->body.find("signed in through the browser"), std::string::npos);

    // The browser half follows only the demo service's own sign-in page.
    Driver elsewhere({ service, "browse", "https://example.com/auth/desktop?port=1" }, {});
    EXPECT_EQ(elsewhere.wait_exit(LIMIT), 2);

    loopback.stop();
    listening.join();
}
