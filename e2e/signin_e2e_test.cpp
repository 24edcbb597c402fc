// End-to-end tests of the browser sign-in: the application's end-to-end build on a private Xvfb
// display with openbox, the loopback mail service at the built-in address with an adopt
// endpoint, and a stub `xdg-open` that plays the browser: it reads the sign-in URL it was given
// and comes back to the application's loopback callback with the state and a code.

#include "app_test.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

using namespace e2e;

namespace {

const std::string TITLE = "^Velnor Mail [0-9.]+$";
const std::string CODE = "e2e-Code_42";
const std::string HEADING = "Use your passkey in your browser";
const std::string WRONG_STATE = "This sign in was not started by this window of Velnor Mail. Start again from the app.";

// The mail page starts the browser sign-in as soon as it loads.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: dashboard</p>
<script>velnor.invoke('sign_in_in_browser', {});</script>)";

// What the service answers to an adopted code, and its sign-in page: both report being shown.
const char* ADOPTED = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Signed in through the browser</p>
<script>fetch('/report', { method: 'POST', body: 'shown ' + location.pathname });</script>)";
const char* LOGIN = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: sign in</p>
<script>fetch('/report', { method: 'POST', body: 'shown ' + location.pathname });</script>)";

// The challenge of a verifier: base64url of its SHA-256, without padding.
std::string s256(const std::string& verifier)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encoded;
}

class SignInE2E : public BuiltInServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_NO_FATAL_FAILURE(BuiltInServiceTest::SetUp());
        write_browser();
        service->at("/dashboard/mail", DASHBOARD);
        service->at("/login", LOGIN);
        // The service takes a code only with the verifier whose challenge the browser was given.
        service->server().Post(
            "/api/desktop-auth/adopt", [this](const httplib::Request& request, httplib::Response& response) {
                const std::string verifier = request.get_param_value("verifier");
                const bool matches = verifier.size() == 43 && s256(verifier) == browser_url().challenge;
                adopts.add(
                    request.get_param_value("code") + (matches ? " with the verifier of the challenge" : " refused"));
                response.status = matches ? 200 : 400;
                response.set_content(matches ? ADOPTED : "<p>refused</p>", "text/html; charset=utf-8");
            });
    }

    // The stub browser: records its arguments, then, once the test says go, calls the loopback
    // callback with the URL's state (or another one in "wrong" mode) and keeps the answer.
    void write_browser()
    {
        const auto root = sandbox.root();
        const auto opener = root / "bin" / "xdg-open";
        std::ofstream out(opener, std::ios::trunc);
        out << "#!/bin/bash\n"
            << "printf '%s\\n' \"$*\" >> '" << (root / "opened.log").string() << "'\n"
            << "[ $# -eq 1 ] || echo \"argument count $#\" >> '" << (root / "opened.log").string() << "'\n"
            << "case \"$1\" in *'/auth/desktop?'*) ;; *) exit 0 ;; esac\n"
            << "port=$(printf '%s' \"$1\" | sed -n 's/.*[?&]port=\\([0-9]*\\).*/\\1/p')\n"
            << "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([A-Za-z0-9_-]*\\).*/\\1/p')\n"
            << "[ \"$(cat '" << (root / "browser-mode").string() << "' 2>/dev/null)\" = wrong ] && state=not-$state\n"
            << "(\n"
            << "  for _ in $(seq 300); do [ -e '" << (root / "go").string() << "' ] && break; sleep 0.1; done\n"
            << "  exec 3<>/dev/tcp/127.0.0.1/$port || exit 1\n"
            << "  printf 'GET /callback?state=%s&code=" << CODE
            << " HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' \"$state\" >&3\n"
            << "  cat <&3 > '" << (root / "callback-answer").string() << "'\n"
            << ") </dev/null >/dev/null 2>&1 &\n"
            << "exit 0\n";
        out.close();
        chmod(opener.c_str(), 0755);
    }

    struct BrowserUrl {
        std::string text;
        std::string challenge;
    };
    // The sign-in URL the stub browser was given, once it was.
    BrowserUrl browser_url()
    {
        const auto opened = sandbox.opened();
        if (opened.empty())
            return {};
        static const std::regex challenge("&challenge=([A-Za-z0-9_-]{43})");
        std::smatch found;
        if (!std::regex_search(opened[0], found, challenge))
            return { opened[0], "" };
        return { opened[0], found[1] };
    }

    BrowserUrl wait_browser()
    {
        sandbox.opened_until([](const auto& opened) { return !opened.empty(); }, LOAD_LIMIT);
        return browser_url();
    }

    std::string mail_window() { return wait_window(TITLE, LOAD_LIMIT); }

    // The text of the page in "mail", as the user would copy it: select all, copy, read the
    // clipboard. Waits until it holds `wanted`, and answers the last text read.
    std::string wait_page_text(const std::string& window, const std::string& wanted)
    {
        std::string text;
        for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
            run({ "xdotool", "windowactivate", "--sync", window }, env());
            run({ "xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c" }, env());
            text = run({ "xclip", "-o", "-selection", "clipboard" }, env());
            if (text.find(wanted) != std::string::npos)
                break;
        }
        return text;
    }

    void go() { std::ofstream(sandbox.root() / "go") << "go\n"; }

    // The adopt endpoint writes to `adopts`: the service stops before they go.
    void TearDown() override { service.reset(); }

    Lines adopts;
};

} // namespace

TEST_F(SignInE2E, TheBrowsersCodeIsAdoptedWithTheVerifierAndMailShowsTheServicesAnswer)
{
    auto app = launch();
    const auto url = wait_browser();
    const std::regex shape("https://127\\.0\\.0\\.1:" + std::to_string(VELNOR_E2E_PORT)
        + "/auth/desktop\\?app=mail&port=[0-9]+&state=[A-Za-z0-9_-]{32}&challenge=[A-Za-z0-9_-]{43}");
    EXPECT_TRUE(std::regex_match(url.text, shape)) << url.text;
    EXPECT_EQ(sandbox.opened().size(), 1u) << "the opener was given more than the URL";

    // "mail" shows the local sign-in page while the browser is out.
    const std::string mail = mail_window();
    ASSERT_FALSE(mail.empty()) << "mail was not shown";
    const std::string page = wait_page_text(mail, HEADING);
    EXPECT_NE(page.find(HEADING), std::string::npos) << page;

    go();
    EXPECT_EQ(
        adopts.wait(CODE, LOAD_LIMIT).value_or("<nothing adopted>"), CODE + " with the verifier of the challenge");
    EXPECT_EQ(service->reports().wait("shown", LOAD_LIMIT).value_or("<not shown>"), "shown /api/desktop-auth/adopt");
    EXPECT_TRUE(read_file(sandbox.root() / "callback-answer").starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(adopts.all().size(), 1u);
}

TEST_F(SignInE2E, AWrongStateIsReportedInTheStatusLineAndBackToSignInGoesToLogin)
{
    std::ofstream(sandbox.root() / "browser-mode") << "wrong\n";
    auto app = launch();
    ASSERT_FALSE(wait_browser().challenge.empty());
    const std::string mail = mail_window();
    ASSERT_FALSE(mail.empty()) << "mail was not shown";
    const std::string before = wait_page_text(mail, HEADING);
    ASSERT_NE(before.find(HEADING), std::string::npos) << before;
    EXPECT_EQ(before.find(WRONG_STATE), std::string::npos) << "the status line was not empty at first";

    go();
    const std::string after = wait_page_text(mail, WRONG_STATE);
    EXPECT_NE(after.find(WRONG_STATE), std::string::npos) << after;
    EXPECT_TRUE(read_file(sandbox.root() / "callback-answer").starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(adopts.all().empty());

    // The picture: a click on the page's background, left of the card, clears the selection.
    run({ "xdotool", "mousemove", "--window", mail, "100", "400", "click", "1" }, env());
    std::this_thread::sleep_for(300ms); // only for the picture: let the page redraw
    screenshot("signin-status.png");

    // "Back to sign in" is the page's second button.
    run({ "xdotool", "key", "--clearmodifiers", "Tab", "Tab", "Return" }, env());
    EXPECT_EQ(service->reports().wait("shown", LOAD_LIMIT).value_or("<not shown>"), "shown /login");
    EXPECT_TRUE(service->requests().contains("GET /login"));
    EXPECT_EQ(sandbox.opened().size(), 1u) << "the browser was opened again";
}
