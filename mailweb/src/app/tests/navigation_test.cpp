/*
 * Tests the rules for what a mailbox window may load. It covers which URLs load in place, which go
 * to the system, and which go nowhere. Forced-download links on the mail host are refused once and
 * replayed by a script run in the page. New-window requests are never opened, and hand-offs no
 * user started have a per-window budget. The Navigation fixture opens the mailbox, and go asks the
 * fake shell whether "mail" may load a URL.
 */
#include "app_test_support.hpp"
#include "core/navigation.hpp"

using apptest::Harness;

namespace {

struct Navigation : testing::Test {
    Harness h;
    void SetUp() override { h.start_with_mailbox(); }
    bool go(const std::string& url) { return h.fake->request_navigation("mail", url); }
};

} // namespace

TEST_F(Navigation, ForcedDownloadCycle)
{
    // A link on the mail host whose query has download=1.
    const std::string link = "https://mail.test/api/file?id=7&download=1";
    // The first request is refused and the link is recorded in app::Forced; draining then runs one
    // script in the page while the page URL stays put.
    EXPECT_FALSE(go(link));
    EXPECT_TRUE(h.handle().state<app::Forced>().contains(link));
    h.fake->drain();
    auto* mail = h.window("mail");
    ASSERT_EQ(mail->evaluations.size(), 1u);
    EXPECT_EQ(mail->evaluations[0], navigation::forced_download_script(link));
    EXPECT_NE(mail->evaluations[0].find("a.href=\"https://mail.test/api/file?id=7&download=1\""), std::string::npos);
    EXPECT_EQ(mail->url, "https://mail.test/dashboard/mail"); // the page stays

    // A recorded link is allowed once and removed from Forced, so the next request is forced
    // again: the cases alternate.
    EXPECT_TRUE(go(link)); // the download itself
    EXPECT_FALSE(h.handle().state<app::Forced>().contains(link));
    EXPECT_FALSE(go(link)); // forced again
    h.fake->drain();
    EXPECT_EQ(h.window("mail")->evaluations.size(), 2u);
}

TEST_F(Navigation, ForcedDownloadQueryForms)
{
    struct Case {
        const char* url;
        bool forced;
    };
    // A link counts only on the mail host, with a query parameter named exactly "download" whose
    // decoded value is "1". %31 decodes to "1", while port and scheme are ignored. A fragment,
    // another case, or another value does not count.
    const Case cases[] = {
        { "https://mail.test/1?download=1", true },
        { "https://mail.test/2?download=%31", true },
        { "https://mail.test/3?a=b&&download=1&c", true },
        { "https://mail.test:444/4?download=1", true }, // the port takes no part
        { "http://mail.test/5?download=1", true }, // whatever the scheme
        { "https://mail.test/6?Download=1", false },
        { "https://mail.test/7?download=01", false },
        { "https://mail.test/8?download=true", false },
        { "https://mail.test/9?download", false },
        { "https://mail.test/10#download=1", false },
        { "https://other.test/11?download=1", false },
    };
    for (const auto& c : cases) {
        go(c.url);
        // Forced holds the parsed URL's text, so each case is compared in that form.
        EXPECT_EQ(h.handle().state<app::Forced>().contains(url::Url::parse(c.url)->text()), c.forced) << c.url;
    }
}

TEST_F(Navigation, ForcedDownloadForClosedWindowEvaluatesNothing)
{
    const std::string link = "https://mail.test/f?download=1";
    // If the window closes before the queue drains, no script runs and the link stays recorded.
    EXPECT_FALSE(go(link));
    h.fake->user_closes("mail");
    h.fake->drain();
    EXPECT_TRUE(h.handle().state<app::Forced>().contains(link));
}

TEST_F(Navigation, SchemesAndHosts)
{
    struct Case {
        const char* url;
        bool allowed;
        bool handed_off;
    };
    // Each case is either allowed, refused and handed to the system, or refused and sent nowhere.
    const Case cases[] = {
        // allowed outright
        { "about:blank", true, false },
        { "data:text/html,hi", true, false },
        { "blob:https://mail.test/1234", true, false },
        { "velnor://localhost/signin.html", true, false },
        { "http://localhost/index.html", true, false },
        // refused and given to the system
        { "tel:+15551234", false, true },
        { "divoza://join/42", false, true },
        { "https://outside.test/page", false, true },
        { "https://localhost/x", false, true }, // https on the local host is no local page
        { "https://velnor.example.evil/", false, true },
        { "https://clerk.accounts.dev/", false, true }, // the backend's bare domain
        // refused, going nowhere
        { "mailto:a@b.test", false, false },
        { "file:///etc/passwd", false, false },
        { "javascript:alert(1)", false, false },
        // the mail service, on any port, and the partners
        { "https://mail.test/inbox", true, false },
        { "https://MAIL.test:9999/inbox", true, false },
        { "https://velnor.example/", true, false },
        { "https://www.velnor.example/", true, false },
        { "https://api.velnor.example/", true, false },
        { "https://accounts.google.com/signin", true, false },
        { "https://login.microsoftonline.com/", true, false },
        { "https://challenges.cloudflare.com/", true, false },
        { "https://checkout.stripe.com/pay", true, false },
        { "https://tenant.clerk.accounts.dev/", true, false },
        { "https://accounts.google.de/", true, false },
        { "https://accounts.google.co.uk/", true, false },
        { "https://accounts.google.com.br/", true, false },
        { "https://ACCOUNTS.GOOGLE.FR/", true, false },
        { "https://accounts.google.deu/", false, true },
        { "https://accounts.google.net.uk/", false, true },
        { "https://accounts.google.com.br.x/", false, true },
    };
    // Counts hand-offs, so each case must add exactly one opened URL when handed off and none
    // otherwise.
    std::size_t opened = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(go(c.url), c.allowed) << c.url;
        const auto urls = h.fake->opened_urls();
        EXPECT_EQ(urls.size(), opened + (c.handed_off ? 1 : 0)) << c.url;
        if (c.handed_off && urls.size() > opened) {
            // The system receives the parsed URL's text, not the string as written.
            EXPECT_EQ(urls.back(), url::Url::parse(c.url)->text());
        }
        opened = urls.size();
    }
}

TEST(GoogleAccounts, Pattern)
{
    // The pattern is lower-case only and needs a country suffix, either two letters or co. or com.
    // before one. The bare .com name fails here, though SchemesAndHosts allows it, and upper-case
    // hosts pass there once parsed.
    for (const char* yes : { "accounts.google.de", "accounts.google.co.jp", "accounts.google.com.au" })
        EXPECT_TRUE(navigation::is_google_accounts(yes)) << yes;
    for (const char* no : { "accounts.google.com", "accounts.google.", "accounts.google.DE", "accounts.google.d",
             "accounts.google.org.uk", "accounts.google.co.uk.x", "accounts.google.co.", "xaccounts.google.de" })
        EXPECT_FALSE(navigation::is_google_accounts(no)) << no;
}

TEST_F(Navigation, NewWindowsAreNeverOpened)
{
    // The outside URL is handed to the system, while the mail-host and mailto requests go nowhere;
    // no window is ever added.
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://outside.test/a"));
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://mail.test/other"));
    EXPECT_FALSE(h.fake->request_new_window("mail", "mailto:a@b.test"));
    EXPECT_EQ(h.fake->opened_urls(), std::vector<std::string> { "https://outside.test/a" });
    EXPECT_EQ(h.fake->labels_in_order(), std::vector<std::string> { "mail" });
}

TEST_F(Navigation, HandOffsNoUserStartedAreBoundedPerWindowWhileClicksAlwaysGo)
{
    // Twenty frames a script made, each loading an outside host, then a click on an outside link.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(h.fake->request_navigation("mail", "https://frame" + std::to_string(i) + ".test/", false));
    // The popup and tel requests draw on the same budget, so only shell::HandOffBudget::PER_MINUTE
    // URLs open, the earliest ones first.
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://popup.test/", false));
    EXPECT_FALSE(h.fake->request_navigation("mail", "tel:+1555", false));
    const auto bounded = h.fake->opened_urls();
    ASSERT_EQ(bounded.size(), shell::HandOffBudget::PER_MINUTE);
    EXPECT_EQ(bounded.front(), "https://frame0.test/");

    // User-started requests skip the budget even when it is spent.
    EXPECT_FALSE(h.fake->request_navigation("mail", "https://clicked.test/", true));
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://clicked-target.test/", true));
    auto opened = h.fake->opened_urls();
    ASSERT_EQ(opened.size(), bounded.size() + 2);
    EXPECT_EQ(opened[bounded.size()], "https://clicked.test/");
    EXPECT_EQ(opened.back(), "https://clicked-target.test/");

    // Loads that stay in the window take nothing from the budget and are not held back by it.
    EXPECT_TRUE(h.fake->request_navigation("mail", "https://mail.test/elsewhere", false));
    // about:blank is allowed even after the budget is spent.
    EXPECT_TRUE(h.fake->request_navigation("mail", "about:blank", false));
}

TEST(ForcedDownloadScript, UrlEntersOnlyAsJsonString)
{
    // The quote, newline and closing script tag must appear only inside an escaped JSON string
    // literal.
    const std::string script = navigation::forced_download_script("https://x.test/\"+alert(1)+\"\n</script>");
    EXPECT_NE(script.find(R"("https://x.test/\"+alert(1)+\"\n</script>")"), std::string::npos);
}
