// The browser sign-in through the whole application on the fake shell. The loopback listener is
// real: the test plays the browser over 127.0.0.1 with the port and state from the URL that the
// application handed to the opener.

#include "signin/signin.hpp"

#include "../../app/tests/app_test_support.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <thread>

using apptest::Harness;
using shell::Json;
using namespace std::chrono_literals;

namespace {

// The origin that the local sign-in page's commands carry; `invoke` picks it for "sign_in_again"
// and "sign_in_here", and every other command goes out from the service's origin.
const std::string LOCAL = "velnor://localhost";
// Where "sign_in_in_browser" sends "mail". It is also used to stage a load of that page that has
// started but not finished.
const std::string SIGNIN_PAGE = "velnor://localhost/signin.html";
// These sentences come from the desktop-auth library rather than signin.hpp. They are written out
// here so that statuses can be compared against exact text.
const std::string WRONG_STATE = "This sign in was not started by this window of Velnor Mail. Start again from the app.";
const std::string NO_CODE = "The browser did not send a sign in code. Start again from the app.";

// What the browser was asked to open.
struct BrowserUrl {
    std::string origin;
    // Stays 0 when `browser` found no usable URL, so a later callback to it goes to port 0 and
    // gets "<refused>".
    std::uint16_t port = 0;
    std::string state;
    std::string challenge;
    // True only when the URL ends in "&method=passkey".
    bool passkey = false;
};

std::optional<BrowserUrl> parse_browser_url(const std::string& text)
{
    static const std::regex shape(
        R"(^(https?://[^/?#]+)/auth/desktop\?app=mail&port=([0-9]+)&state=([A-Za-z0-9_-]{32}))"
        R"(&challenge=([A-Za-z0-9_-]{43})(&method=passkey)?$)");
    std::smatch found;
    if (!std::regex_match(text, found, shape))
        return std::nullopt;
    // Group 5 is optional; whether it matched is what sets `passkey`.
    return BrowserUrl { found[1], static_cast<std::uint16_t>(std::stoi(found[2])), found[3], found[4],
        found[5].matched };
}

// A blocking TCP connect to 127.0.0.1. It answers -1 when nothing listens, which `send_request`
// and `port_closed` read as a closed listener.
int connect_to(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The descriptor is closed here on failure, so callers only ever close descriptors that
        // connected.
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` to the loopback and answers the status line it got back, or "" when the
// connection was closed without an answer.
std::string send_request(std::uint16_t port, const std::string& bytes)
{
    const int fd = connect_to(port);
    if (fd < 0)
        return "<refused>";
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The half-close tells the listener the request is complete while the read side stays open for
    // its answer. With empty `bytes`, the listener sees a request that is simply empty.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    // Reads until the listener closes its side, since an answer is only whole once the listener
    // has closed.
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    // `find` gives npos when there is no CRLF, and `substr(0, npos)` keeps everything, so an
    // unanswered connection still yields "".
    return answer.substr(0, answer.find("\r\n"));
}

std::string callback(std::uint16_t port, const std::string& query)
{
    // The query goes out verbatim with no encoding, so tests can send a raw '%', a '+', repeated
    // keys or bytes that are not UTF-8.
    return send_request(port, "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

bool port_closed(std::uint16_t port)
{
    // A connection that succeeds is closed at once without sending anything.
    const int fd = connect_to(port);
    if (fd >= 0)
        close(fd);
    return fd < 0;
}

std::vector<std::string> evaluations_starting(shell::fake::FakeWindow* window, const std::string& prefix)
{
    std::vector<std::string> found;
    // A null window (after "mail" was closed) gives an empty list, so counts can still be taken
    // afterwards.
    if (!window)
        return found;
    for (const auto& script : window->evaluations) {
        if (script.starts_with(prefix))
            found.push_back(script);
    }
    return found;
}

std::vector<std::string> statuses(shell::fake::FakeWindow* window)
{
    // Every script made by `status_script` begins with this prefix, as the status test below
    // checks.
    return evaluations_starting(window, "window.signInStatus");
}

std::vector<std::string> adopts(shell::fake::FakeWindow* window)
{
    std::vector<std::string> found;
    if (!window)
        return found;
    for (const auto& script : window->evaluations) {
        // Adopt scripts are recognised by the "form.submit()" they contain anywhere in the script,
        // not by a prefix.
        if (script.find("form.submit()") != std::string::npos)
            found.push_back(script);
    }
    return found;
}

class SignInFlow : public ::testing::Test {
protected:
    explicit SignInFlow(const char* server = apptest::SERVICE)
        : h({}, server)
    {
        // Done in the constructor, so each test starts with "mail" open on the service.
        h.start_with_mailbox();
    }

    void TearDown() override
    {
        // No flow may outlive its test: stop the newest, and every older one stopped already.
        signin::sign_in_here(h.handle());
        // `running_flows` counts flows process-wide, so a flow left running would throw off the
        // next test's counts.
        EXPECT_TRUE(h.fake->wait_until([] { return signin::running_flows() == 0; }));
    }

    // Null once the user has closed "mail".
    shell::fake::FakeWindow* mail() { return h.window("mail"); }

    // The browser URL of the `index`-th opener call, once it was made.
    BrowserUrl browser(std::size_t index = 0)
    {
        // `index` counts every opener call since the harness started, so loops that start one flow
        // per step pass their step number.
        EXPECT_TRUE(h.fake->wait_until([&] { return h.fake->opened_urls().size() > index; }))
            << "the browser was not opened";
        const auto opened = h.fake->opened_urls();
        // When the call never came or did not parse, a failure is recorded and a default
        // BrowserUrl is returned, so the test goes on with port 0.
        if (opened.size() <= index)
            return {};
        auto parsed = parse_browser_url(opened[index]);
        EXPECT_TRUE(parsed) << opened[index];
        return parsed.value_or(BrowserUrl {});
    }

    std::shared_ptr<shell::fake::PageAnswer> invoke(const std::string& command, Json args = Json::object())
    {
        // The local sign-in page calls these two; the mail service's page the others.
        const bool local = command == "sign_in_again" || command == "sign_in_here";
        // The answer must resolve, so refusals are tested by calling `h.fake->invoke` directly and
        // checking for a rejection.
        auto answer = h.fake->invoke("mail", local ? LOCAL : apptest::SERVICE_ORIGIN, command, std::move(args));
        EXPECT_TRUE(answer->resolved()) << command;
        return answer;
    }

    // Waits until every flow ended, draining the main thread for them meanwhile.
    bool flows_end()
    {
        return h.fake->wait_until([] { return signin::running_flows() == 0; });
    }

    Harness h;
};

} // namespace

// ---- the browser URL and the remembered method

struct UrlCase {
    // `name` becomes the instance's name through the lambda in the instantiation below.
    const char* name;
    const char* service;
    const char* origin;
};

class BrowserUrlFromHome : public ::testing::TestWithParam<UrlCase> { };

// `sign_in_again` with nothing remembered starts a flow without passkey. Port 443, written or not,
// is dropped from the origin, 8443 is kept, and the path, query and fragment are all dropped.
TEST_P(BrowserUrlFromHome, KeepsTheOriginAndDropsThePath)
{
    Harness h({}, GetParam().service);
    h.start_with_mailbox();
    auto answer = h.fake->invoke("mail", LOCAL, "sign_in_again");
    ASSERT_TRUE(h.fake->wait_until([&] { return !h.fake->opened_urls().empty(); }));
    const auto url = parse_browser_url(h.fake->opened_urls()[0]);
    ASSERT_TRUE(url) << h.fake->opened_urls()[0];
    EXPECT_EQ(url->origin, GetParam().origin);
    EXPECT_FALSE(url->passkey);
    EXPECT_GT(url->port, 0);
    // Stops the flow before this harness goes out of scope, and checks that "/login" is joined to
    // the origin without the home's path.
    signin::sign_in_here(h.handle());
    EXPECT_TRUE(h.fake->wait_until([] { return signin::running_flows() == 0; }));
    EXPECT_EQ(h.window("mail")->navigations.back(), std::string(GetParam().origin) + "/login");
}

INSTANTIATE_TEST_SUITE_P(Homes, BrowserUrlFromHome,
    ::testing::Values(UrlCase { "default_port", "https://mail.test", "https://mail.test" },
        UrlCase { "default_port_written", "https://mail.test:443/", "https://mail.test" },
        UrlCase { "other_port_and_path", "https://mail.test:8443/base/inbox?x=1#top", "https://mail.test:8443" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignInAddresses, AdoptAndLoginAreJoinedToHomeAndDropItsPath)
{
    const auto home = url::Url::parse("https://mail.test:8443/base/inbox?x=1");
    ASSERT_TRUE(home);
    EXPECT_EQ(signin::adopt_address(*home), "https://mail.test:8443/api/desktop-auth/adopt");
    // The fields line up as verifier, challenge and state: "C" appears as the challenge, "S" as
    // the state, and the verifier "v" never appears in the URL.
    const desktopauth::Pkce pkce { "v", "C", "S" };
    EXPECT_EQ(signin::browser_url(*home, 5, pkce, true),
        "https://mail.test:8443/auth/desktop?app=mail&port=5&state=S&challenge=C&method=passkey");
    // A URL with no host does not join, so the address is the empty text.
    EXPECT_EQ(signin::adopt_address(*url::Url::parse("mailto:ada@example.com")), "");
}

// The method must be exactly "passkey": "Passkey", " passkey" and null all count as none.
// `sign_in_again` reuses whatever the last start remembered, including none.
TEST_F(SignInFlow, OnlyTheExactPasskeyMethodIsSentAndRememberedForTheNextAttempt)
{
    struct Step {
        const char* command;
        Json args;
        bool passkey;
    };
    const Step steps[] = {
        { "sign_in_in_browser", Json { { "method", "passkey" } }, true },
        { "sign_in_again", Json::object(), true },
        { "sign_in_in_browser", Json { { "method", "Passkey" } }, false },
        { "sign_in_again", Json::object(), false },
        { "sign_in_in_browser", Json { { "method", "passkey" } }, true },
        { "sign_in_in_browser", Json { { "method", " passkey" } }, false },
        { "sign_in_in_browser", Json { { "method", "passkey" } }, true },
        { "sign_in_in_browser", Json { { "method", nullptr } }, false },
        { "sign_in_again", Json::object(), false },
    };
    // Each step opens the browser exactly once, so `browser(i)` is that step's URL.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(invoke(steps[i].command, steps[i].args)->json(), Json(nullptr)) << i;
        EXPECT_EQ(browser(i).passkey, steps[i].passkey) << i << " " << steps[i].args.dump();
        // The raw suffix is checked as well, so the result does not rest on the parser alone.
        EXPECT_EQ(h.fake->opened_urls()[i].ends_with("&method=passkey"), steps[i].passkey) << i;
        // Moving the fake clock by the spacing keeps the next start from being refused as
        // TOO_SOON.
        h.fake->advance(signin::START_SPACING);
    }
}

// ---- the journey

TEST_F(SignInFlow, ACallbackWithTheStatePostsTheAdoptFormFromMailAndFrontsIt)
{
    // With no "method" argument, the flow runs without passkey.
    EXPECT_EQ(invoke("sign_in_in_browser")->json(), Json(nullptr));
    EXPECT_EQ(mail()->navigations.back(), SIGNIN_PAGE);
    const auto url = browser();
    EXPECT_EQ(url.origin, "https://mail.test");

    // The browser's own request first: answered 404, and the wait goes on.
    EXPECT_EQ(send_request(url.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
    // Cleared so that the check at the end sees only what the callback set off.
    mail()->requests.clear();
    // The unknown "extra" parameter is ignored, and a code of letters, digits, '-' and '_' is
    // accepted.
    EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=abc-DEF_123&extra=1"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(flows_end());
    // The listener closes once the flow has its code.
    EXPECT_TRUE(port_closed(url.port));

    const auto posted = adopts(mail());
    ASSERT_EQ(posted.size(), 1u);
    std::smatch verifier;
    // The script ends with a call on the address, the code and a 43-character verifier. The
    // verifier is captured here so the whole script can be rebuilt with `adopt_script` and
    // compared.
    ASSERT_TRUE(std::regex_search(posted[0], verifier,
        std::regex(R"re(\("https://mail\.test/api/desktop-auth/adopt", "abc-DEF_123", "([A-Za-z0-9_-]{43})"\);$)re")))
        << posted[0];
    EXPECT_EQ(posted[0], signin::adopt_script("https://mail.test/api/desktop-auth/adopt", "abc-DEF_123", verifier[1]));
    // A successful adopt shows no status sentence.
    EXPECT_TRUE(statuses(mail()).empty());
    // Posted, then "mail" unminimised, shown and focused.
    EXPECT_EQ(mail()->requests, (std::vector<std::string> { "eval", "unminimize", "show", "focus" }));
}

TEST_F(SignInFlow, TheNewestFlowWinsTheOlderEndsSilentlyAndItsPortCloses)
{
    invoke("sign_in_in_browser");
    const auto first = browser(0);
    h.fake->advance(signin::START_SPACING);
    invoke("sign_in_in_browser");
    const auto second = browser(1);
    // Each flow has its own listener and its own state.
    EXPECT_NE(first.port, second.port);
    EXPECT_NE(first.state, second.state);
    // The older flow ends at its next idle look at the cancel flag. A count of 1 left means only
    // the second flow is still waiting.
    ASSERT_TRUE(h.fake->wait_until([&] { return port_closed(first.port) && signin::running_flows() == 1; }));
    // "<refused>" is what `send_request` answers when the connect fails.
    EXPECT_EQ(callback(first.port, "state=" + first.state + "&code=first"), "<refused>");

    EXPECT_EQ(callback(second.port, "state=" + second.state + "&code=second"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(flows_end());
    const auto posted = adopts(mail());
    ASSERT_EQ(posted.size(), 1u);
    // The code reaches the script as a JSON string, hence the quotes.
    EXPECT_NE(posted[0].find("\"second\""), std::string::npos);
    EXPECT_TRUE(statuses(mail()).empty());
}

TEST_F(SignInFlow, AStartTooSoonAfterTheLastIsRefusedAndTheRunningFlowGoesOn)
{
    invoke("sign_in_in_browser");
    const auto url = browser();
    mail()->url = "https://mail.test/dashboard/mail"; // the page went back to the service meanwhile
    const std::size_t navigations = mail()->navigations.size();
    struct Call {
        const char* command;
        const char* origin;
    };
    // Each command is sent from the origin its page calls it from, so refusals are checked for
    // both.
    const Call calls[] = { { "sign_in_in_browser", apptest::SERVICE_ORIGIN }, { "sign_in_again", LOCAL.c_str() } };
    const auto refused_all = [&] {
        for (const auto& call : calls) {
            auto answer = h.fake->invoke("mail", call.origin, call.command);
            EXPECT_TRUE(answer->rejected()) << call.command;
            // The rejection carries the TOO_SOON sentence as a JSON string.
            EXPECT_EQ(answer->json(), Json(signin::TOO_SOON)) << call.command;
        }
    };
    refused_all();
    // The spacing is measured from the last accepted start on the fake clock: t + 5 s − 1 ms is
    // still refused.
    h.fake->advance(signin::START_SPACING - 1ms);
    refused_all();
    // Nothing changed: no browser, no navigation, and the first flow still takes its code.
    EXPECT_EQ(h.fake->opened_urls().size(), 1u);
    EXPECT_EQ(mail()->navigations.size(), navigations);
    EXPECT_EQ(signin::running_flows(), 1u);
    // The refused starts neither cancelled this flow nor changed its state.
    EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=first"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(flows_end());
    ASSERT_EQ(adopts(mail()).size(), 1u);
    EXPECT_NE(adopts(mail())[0].find("\"first\""), std::string::npos);

    // Once the moment has passed, the next start opens the browser again.
    h.fake->advance(1ms);
    EXPECT_EQ(invoke("sign_in_again")->json(), Json(nullptr));
    // Called for its wait and check that a second opener call was made.
    browser(1);
}

TEST_F(SignInFlow, SignInHereStopsAWaitingFlowClosesItsPortAndGoesToLogin)
{
    // With no flow running it only navigates.
    EXPECT_EQ(invoke("sign_in_here")->json(), Json(nullptr));
    EXPECT_EQ(mail()->navigations.back(), "https://mail.test/login");

    invoke("sign_in_in_browser");
    const auto url = browser();
    // While the flow waits, its listener is open and counted.
    ASSERT_EQ(signin::running_flows(), 1u);
    EXPECT_FALSE(port_closed(url.port));
    invoke("sign_in_here");
    EXPECT_EQ(mail()->navigations.back(), "https://mail.test/login");
    // The flow sees its flag at its next idle look; it ends, and its port with it.
    ASSERT_TRUE(flows_end());
    EXPECT_TRUE(port_closed(url.port));
    EXPECT_TRUE(statuses(mail()).empty());
    // A flow stopped this way neither posts an adopt nor shows a status.
    EXPECT_TRUE(adopts(mail()).empty());
}

TEST_F(SignInFlow, RefusedCallbacksShowTheirSentenceAdoptNothingAndClosePort)
{
    struct Case {
        const char* name;
        // Each case starts a fresh flow, and its state is spliced in before sending.
        std::string query; // "{S}" stands for the flow's state
        std::string sentence;
    };
    const Case cases[] = {
        { "wrong state", "state=not-the-state&code=abc", WRONG_STATE },
        { "no state", "code=abc", WRONG_STATE },
        { "right state then another", "state={S}&state=other&code=abc", WRONG_STATE },
        { "no code", "state={S}", NO_CODE },
        { "empty code", "state={S}&code=", NO_CODE },
        { "code with a percent", "state={S}&code=ab%41", NO_CODE },
        { "code with a dot", "state={S}&code=a.b", NO_CODE },
        { "code with a plus", "state={S}&code=a+b", NO_CODE },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        invoke("sign_in_in_browser");
        const auto url = browser(i);
        std::string query = c.query;
        if (auto at = query.find("{S}"); at != std::string::npos)
            query.replace(at, 3, url.state);
        // Every refused callback is answered 400, and the flow then ends with its sentence.
        EXPECT_EQ(callback(url.port, query), "HTTP/1.1 400 Bad Request") << c.name;
        ASSERT_TRUE(flows_end()) << c.name;
        EXPECT_TRUE(port_closed(url.port)) << c.name;
        const auto shown = statuses(mail());
        // Statuses build up on the same "mail" across cases, so case i leaves i + 1 of them.
        ASSERT_EQ(shown.size(), i + 1) << c.name;
        EXPECT_EQ(shown.back(), signin::status_script(c.sentence)) << c.name;
        h.fake->advance(signin::START_SPACING);
    }
    EXPECT_TRUE(adopts(mail()).empty());
}

TEST_F(SignInFlow, TheOpenerFailingShowsItsSentenceAndClosesThePortAtOnce)
{
    // The opener reports failure, but a listener already exists, since the URL it was given
    // carries a port.
    h.fake->answer_opener(false);
    invoke("sign_in_in_browser");
    const auto url = browser();
    ASSERT_TRUE(flows_end());
    // The port closes at once, without waiting for a callback.
    EXPECT_TRUE(port_closed(url.port));
    EXPECT_EQ(statuses(mail()), std::vector<std::string> { signin::status_script(signin::NO_BROWSER) });
}

TEST_F(SignInFlow, TheFlowSpeaksToMailOnlyOnceItsPageHasLoaded)
{
    // The browser comes back before "mail" has finished loading the sign-in page.
    h.fake->page_load("mail", shell::PageLoad::Stage::Started, SIGNIN_PAGE);
    h.fake->answer_opener(false);
    invoke("sign_in_in_browser");
    // The first flow's opener fails, so it has a sentence to show.
    browser(0); // this flow's opener fails
    h.fake->advance(signin::START_SPACING);
    invoke("sign_in_in_browser");
    const auto url = browser(1);
    EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=early"), "HTTP/1.1 200 OK");
    // For 300 ms nothing is evaluated in "mail", neither the first flow's sentence nor the
    // second's adopt.
    EXPECT_FALSE(h.fake->wait_until([&] { return !mail()->evaluations.empty(); }, 300ms));
    h.fake->page_load("mail", shell::PageLoad::Stage::Finished);
    ASSERT_TRUE(flows_end());
    // Once the load has finished, both arrive: one NO_BROWSER status and one adopt.
    EXPECT_EQ(statuses(mail()), std::vector<std::string> { signin::status_script(signin::NO_BROWSER) });
    EXPECT_EQ(adopts(mail()).size(), 1u);
}

TEST_F(SignInFlow, ACodeIsDroppedWhenMailIsGone)
{
    invoke("sign_in_in_browser");
    const auto url = browser();
    h.fake->user_closes("mail");
    ASSERT_EQ(mail(), nullptr);
    // The listener still answers 200 even though there is no page to take the code.
    EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=dropped"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(flows_end());
    EXPECT_TRUE(port_closed(url.port));
    // The flow must not open "mail" again to deliver the code.
    EXPECT_EQ(mail(), nullptr) << "mail was made again";
}

TEST_F(SignInFlow, WithoutMailTheBrowserStillOpensAndTheCodeIsDropped)
{
    h.fake->user_closes("mail");
    // Called directly because no window is left to invoke from. The start still succeeds and opens
    // the browser.
    ASSERT_TRUE(signin::sign_in_in_browser(h.handle(), std::nullopt).ok());
    const auto url = browser();
    EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=dropped"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(flows_end());
    EXPECT_EQ(mail(), nullptr);
}

TEST_F(SignInFlow, TheCodeGoesOnlyToAPageOfTheServiceOrTheLocalSignInPage)
{
    struct Case {
        const char* page;
        bool adopted;
    };
    const Case cases[] = {
        { "https://accounts.partner.example/signin?continue=1", false },
        { "https://mail.test.evil.example/", false },
        { "https://mail.test/login", true },
        { "velnor://localhost/signin.html", true },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        invoke("sign_in_in_browser");
        const auto url = browser(i);
        // "mail" went on to another page meanwhile.
        mail()->url = cases[i].page;
        // Adopts build up across cases, so only the ones new in this case are counted.
        const std::size_t before = adopts(mail()).size();
        // A different code per case, "c0", "c1" and so on.
        EXPECT_EQ(callback(url.port, "state=" + url.state + "&code=c" + std::to_string(i)), "HTTP/1.1 200 OK");
        ASSERT_TRUE(flows_end());
        EXPECT_EQ(adopts(mail()).size() - before, cases[i].adopted ? 1u : 0u) << cases[i].page;
        h.fake->advance(signin::START_SPACING);
    }
    EXPECT_TRUE(statuses(mail()).empty());
}

// ---- the status line

TEST_F(SignInFlow, EveryStatusSentenceReachesSignInStatusAsAJsonString)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        { "This computer could not make a secure sign in.", R"("This computer could not make a secure sign in.")" },
        { signin::NO_PORT, R"("This computer would not let the app wait for the browser.")" },
        { signin::NO_BROWSER,
            R"("Your browser did not open. Go back and sign in with your email, or open the browser again.")" },
        { signin::NO_WAIT, R"("The app could not wait for the browser.")" },
        { "Signing in took too long. Press Sign in to try again.",
            R"("Signing in took too long. Press Sign in to try again.")" },
        { WRONG_STATE, R"("This sign in was not started by this window of Velnor Mail. Start again from the app.")" },
        { NO_CODE, R"("The browser did not send a sign in code. Start again from the app.")" },
        { "Say \"hi\" \\ then\r\nleave </script><b>x</b>", R"("Say \"hi\" \\ then\r\nleave </script><b>x</b>")" },
        { "bad \xff byte", "\"bad \xEF\xBF\xBD byte\"" },
    };
    for (const auto& c : cases) {
        signin::status(h.handle(), c.text);
        ASSERT_FALSE(mail()->evaluations.empty());
        // The `window.signInStatus &&` guard means a page without that function is left alone.
        EXPECT_EQ(mail()->evaluations.back(), "window.signInStatus && window.signInStatus(" + c.literal + ")");
    }
    // Without "mail" the sentence is lost.
    h.fake->user_closes("mail");
    // With "mail" gone, the call does nothing and does not create "mail".
    signin::status(h.handle(), "lost");
    EXPECT_EQ(mail(), nullptr);
}

namespace {

// Runs one flow on a thread of the test's own with its own settings, draining the main thread
// until it ends.
void run_flow_to_end(Harness& h, const signin::FlowSettings& settings, const std::function<void()>& meanwhile = {})
{
    // The cancel flag is never set, so the flow ends only through its own outcome.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> done { false };
    // The home comes from the same core::Home state that `start` would use.
    const auto home = h.handle().state<core::Home>().url;
    // The thread captures by reference; it is joined before this function returns, so `flag`,
    // `done` and `home` outlive it.
    std::thread flow([&] {
        signin::run_flow(h.handle(), home, flag, false, settings);
        done = true;
    });
    // `meanwhile` runs on the test's thread while the flow waits, so it can play the browser.
    if (meanwhile)
        meanwhile();
    // The wait drains the main thread, so the flow's work there (status scripts, adopts) gets done
    // before it can finish.
    EXPECT_TRUE(h.fake->wait_until([&] { return done.load(); }));
    flow.join();
}

} // namespace

TEST_F(SignInFlow, WithoutRandomnessTheBrowserIsNotOpened)
{
    signin::FlowSettings settings;
    // An entropy source that returns -1 fails, so the flow stops before it opens a listener or the
    // browser.
    settings.entropy = [](void*, std::size_t) { return -1; };
    run_flow_to_end(h, settings);
    EXPECT_TRUE(h.fake->opened_urls().empty());
    EXPECT_EQ(statuses(mail()),
        std::vector<std::string> { signin::status_script("This computer could not make a secure sign in.") });
}

TEST_F(SignInFlow, PeersThatSendNothingUsefulAreClosedUnansweredUntilTheWaitRunsOut)
{
    // The wait's clock stands still until the test moves it past the longest wait.
    std::atomic<std::int64_t> now { 0 };
    signin::FlowSettings settings;
    // `now` is atomic because the flow's thread reads it while the test's thread sets it.
    settings.wait.now = [&] { return std::chrono::nanoseconds(now.load()); };
    // Each idle pause is a real 1 ms, so the wait keeps polling without its own clock moving.
    settings.wait.sleep = [](std::chrono::nanoseconds) { std::this_thread::sleep_for(1ms); };
    // A peer that sends nothing is dropped after this time, so the silent peer below sees the
    // close quickly.
    settings.wait.receive_timeout = 100ms;
    run_flow_to_end(h, settings, [&] {
        const auto url = browser();
        // An over-long request line, a silent peer and a line that is not UTF-8: no answer.
        EXPECT_EQ(send_request(url.port, "GET /callback?state=" + url.state + "&code=" + std::string(9000, 'a')), "");
        EXPECT_EQ(send_request(url.port, ""), "HTTP/1.1 404 Not Found"); // closes at once: judged as empty
        const int silent = connect_to(url.port);
        char byte;
        // `recv` returning 0 means the listener closed without writing a byte.
        EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "the silent peer was answered";
        close(silent);
        EXPECT_EQ(send_request(url.port, "GET /callback?state=\xff\xfe HTTP/1.1\r\n\r\n"), "");
        // Set only after every peer was judged, so the timeout comes after they are all done.
        now = std::chrono::nanoseconds(std::chrono::seconds(601)).count();
    });
    EXPECT_TRUE(adopts(mail()).empty());
    // The timeout ends the flow with its sentence and no adopt.
    EXPECT_EQ(statuses(mail()),
        std::vector<std::string> { signin::status_script("Signing in took too long. Press Sign in to try again.") });
}

// ---- passkeys here

TEST(PasskeysHere, LooksForTheProfileTwoLevelsAboveTheExecutable)
{
    const velnor::testing::ScratchFolder scratch("velnor-passkeys");
    const std::filesystem::path root = scratch.path();
    const auto executable = root / "Velnor Mail.app" / "Contents" / "MacOS" / "velnor-mailweb";
    // Two levels above the executable: out of "MacOS" and then into "Contents".
    const auto profile = executable.parent_path().parent_path() / "embedded.provisionprofile";
    std::filesystem::create_directories(executable.parent_path());

    EXPECT_FALSE(signin::passkeys_here_for(executable)) << "missing";
    std::filesystem::create_directory(profile);
    // A folder at the profile's path does not count; the profile must be a regular file.
    EXPECT_FALSE(signin::passkeys_here_for(executable)) << "a folder";
    std::filesystem::remove(profile);
    std::ofstream(profile) << "profile";
    EXPECT_TRUE(signin::passkeys_here_for(executable)) << "a regular file";
    std::filesystem::remove(profile);
    std::ofstream(root / "real-profile") << "profile";
    std::filesystem::create_symlink(root / "real-profile", profile);
    // A symbolic link is followed to its target, and a dangling link counts as missing.
    EXPECT_TRUE(signin::passkeys_here_for(executable)) << "a link to a regular file";
    std::filesystem::remove(root / "real-profile");
    EXPECT_FALSE(signin::passkeys_here_for(executable)) << "a dangling link";

    EXPECT_FALSE(signin::passkeys_here_for(std::nullopt)) << "no executable path";
    // "/velnor-mailweb" has only the root above it, one level, so there is no second level to look
    // in.
    EXPECT_FALSE(signin::passkeys_here_for(std::filesystem::path("/velnor-mailweb"))) << "one parent level";
    std::filesystem::remove_all(root);
}

TEST(PasskeysHere, TheCommandAnswersABoolean)
{
    Harness h;
    h.start_with_mailbox();
    auto answer = h.fake->invoke("mail", apptest::SERVICE_ORIGIN, "passkeys_here");
    ASSERT_TRUE(answer->resolved());
    // The command answers the same value that `passkeys_here` gives for the running executable.
    EXPECT_EQ(answer->json(), Json(signin::passkeys_here()));
    EXPECT_TRUE(answer->json().is_boolean());
}
