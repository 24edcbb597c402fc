#include "app_test_support.hpp"
#include "core/navigation.hpp"
#include "downloads/folders.hpp"

#include <fstream>
#include <iterator>

using apptest::Harness;
using namespace std::chrono_literals;

namespace {

const std::string MAILBOX = "https://mail.test/dashboard/mail";

struct Navigation : testing::Test {
    Harness h;
    void SetUp() override { h.start_with_mailbox(); }
    bool go(const std::string& url, bool user_initiated = true)
    {
        return h.fake->request_navigation("mail", url, user_initiated);
    }
};

} // namespace

// Each row is asked as a click in the page and as a frame's own load: the shell does not tell
// the two apart, and neither may move the page or start a download off the service's origin.
TEST_F(Navigation, MarkedServiceLinksAreDownloadedInTheWindowOthersAreDecidedAsWithoutTheMark)
{
    struct Case {
        const char* url;
        bool downloaded;
        bool allowed;
        bool handed_off;
    };
    const Case cases[] = {
        // the service's origin with the pair: downloaded by the shell, the navigation refused
        { "https://mail.test/api/file?id=7&download=1", true, false, false },
        { "https://MAIL.test:443/2?download=%31", true, false, false },
        { "https://mail.test/3?a=b&&download=1&c", true, false, false },
        // another scheme, port or host: what the URL gets without the pair
        { "http://mail.test/4?download=1", false, true, false },
        { "https://mail.test:444/5?download=1", false, true, false },
        { "https://other.test/6?download=1", false, false, true },
        { "ftp://mail.test/7?download=1", false, false, false },
        { "ftp://mail.test:444/8?download=1", false, false, false },
        // no pair download=1
        { "https://mail.test/9?Download=1", false, true, false },
        { "https://mail.test/10?download=01", false, true, false },
        { "https://mail.test/11?download=true", false, true, false },
        { "https://mail.test/12?download", false, true, false },
        { "https://mail.test/13#download=1", false, true, false },
    };
    for (const bool clicked : { true, false }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.url) + (clicked ? " clicked" : " loaded by a frame"));
            h.window("mail")->url = MAILBOX;
            const auto opened = h.fake->opened_urls().size();
            const auto downloads = h.window("mail")->downloads.size();
            EXPECT_EQ(go(c.url, clicked), c.allowed);
            h.fake->drain();
            auto* mail = h.window("mail");
            EXPECT_EQ(mail->url, c.allowed ? c.url : MAILBOX);
            ASSERT_EQ(mail->downloads.size(), downloads + (c.downloaded ? 1 : 0));
            if (c.downloaded) {
                EXPECT_EQ(mail->downloads.back().url, url::Url::parse(c.url)->text());
            }
            EXPECT_EQ(h.fake->opened_urls().size(), opened + (c.handed_off ? 1 : 0));
        }
    }
    // Nothing was done to the page itself: no script, no navigation of the mailbox.
    EXPECT_TRUE(h.window("mail")->evaluations.empty());
    EXPECT_TRUE(h.window("mail")->navigations.empty());
}

TEST_F(Navigation, AMarkedServiceLinkIsDownloadedEachTimeThroughTheDownloadHandler)
{
    const std::string link = "https://mail.test/api/file?id=7&download=1";
    EXPECT_FALSE(go(link));
    EXPECT_FALSE(go(link));
    EXPECT_TRUE(h.window("mail")->downloads.empty()); // started after the decision
    h.fake->drain();
    const auto& downloads = h.window("mail")->downloads;
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_NE(downloads[0].id, downloads[1].id);
    for (const auto& download : downloads) {
        EXPECT_EQ(download.url, link);
        // The download handler placed it in a folder of its own in the staging folder.
        ASSERT_TRUE(download.destination);
        EXPECT_EQ(download.destination->parent_path().parent_path(), downloads::staging(h.handle()));
    }
    EXPECT_EQ(h.window("mail")->url, MAILBOX);
}

TEST_F(Navigation, AMarkedLinkWhoseWindowClosedBeforeItsStartDownloadsNothing)
{
    EXPECT_FALSE(go("https://mail.test/f?download=1"));
    h.fake->user_closes("mail");
    std::error_code error;
    EXPECT_EQ(std::filesystem::directory_iterator(downloads::staging(h.handle()), error),
        std::filesystem::directory_iterator());
}

TEST_F(Navigation, SchemesAndHosts)
{
    struct Case {
        const char* url;
        bool allowed;
        bool handed_off;
    };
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
    std::size_t opened = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(go(c.url), c.allowed) << c.url;
        const auto urls = h.fake->opened_urls();
        EXPECT_EQ(urls.size(), opened + (c.handed_off ? 1 : 0)) << c.url;
        if (c.handed_off && urls.size() > opened) {
            EXPECT_EQ(urls.back(), url::Url::parse(c.url)->text());
        }
        opened = urls.size();
    }
}

TEST(GoogleAccounts, Pattern)
{
    for (const char* yes : { "accounts.google.de", "accounts.google.co.jp", "accounts.google.com.au" })
        EXPECT_TRUE(navigation::is_google_accounts(yes)) << yes;
    for (const char* no : { "accounts.google.com", "accounts.google.", "accounts.google.DE", "accounts.google.d",
             "accounts.google.org.uk", "accounts.google.co.uk.x", "accounts.google.co.", "xaccounts.google.de" })
        EXPECT_FALSE(navigation::is_google_accounts(no)) << no;
}

// A link with a target and a script opening a window ask the same policy.
TEST_F(Navigation, NewWindowsAreNeverOpened)
{
    struct Case {
        const char* url;
        bool clicked;
        bool handed_off;
    };
    const Case cases[] = {
        // outside links go to the system
        { "https://outside.test/a", true, true },
        { "http://outside.test/b", false, true }, // the first of the unasked budget
        { "tel:+15551234", true, true },
        // the service's host, on any port and with the download pair, opens nothing
        { "https://mail.test/other", true, false },
        { "https://mail.test:444/other", true, false },
        { "https://mail.test/f?download=1", true, false },
        // schemes that go nowhere
        { "mailto:a@b.test", true, false },
        { "about:blank", true, false },
        { "javascript:alert(1)", true, false },
        { "", true, false },
    };
    for (const auto& c : cases) {
        const auto opened = h.fake->opened_urls();
        EXPECT_FALSE(h.fake->request_new_window("mail", c.url, c.clicked)) << c.url;
        const auto now = h.fake->opened_urls();
        ASSERT_EQ(now.size(), opened.size() + (c.handed_off ? 1 : 0)) << c.url;
        if (c.handed_off) {
            EXPECT_EQ(now.back(), url::Url::parse(c.url)->text());
        }
    }
    h.fake->drain();
    EXPECT_EQ(h.fake->labels_in_order(), std::vector<std::string> { "mail" });
    EXPECT_TRUE(h.window("mail")->downloads.empty());
}

TEST_F(Navigation, HandOffsNoUserStartedAreBoundedPerWindowWhileClicksAlwaysGo)
{
    // Twenty frames a script made, each loading an outside host, then a click on an outside link.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(h.fake->request_navigation("mail", "https://frame" + std::to_string(i) + ".test/", false));
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://popup.test/", false));
    EXPECT_FALSE(h.fake->request_navigation("mail", "tel:+1555", false));
    const auto bounded = h.fake->opened_urls();
    ASSERT_EQ(bounded.size(), shell::HandOffBudget::PER_MINUTE);
    EXPECT_EQ(bounded.front(), "https://frame0.test/");

    EXPECT_FALSE(h.fake->request_navigation("mail", "https://clicked.test/", true));
    EXPECT_FALSE(h.fake->request_new_window("mail", "https://clicked-target.test/", true));
    auto opened = h.fake->opened_urls();
    ASSERT_EQ(opened.size(), bounded.size() + 2);
    EXPECT_EQ(opened[bounded.size()], "https://clicked.test/");
    EXPECT_EQ(opened.back(), "https://clicked-target.test/");

    // Loads that stay in the window take nothing from the budget and are not held back by it.
    EXPECT_TRUE(h.fake->request_navigation("mail", "https://mail.test/elsewhere", false));
    EXPECT_TRUE(h.fake->request_navigation("mail", "about:blank", false));
}

// What a press pays for is decided by the shell's record of presses on the window, never by how
// the page asks: a navigation or a new window, from the page, a frame or a script.
TEST_F(Navigation, OnePressPaysForOneHandOffOfEitherKindAndTheRestMeetTheBudget)
{
    const auto outside
        = [](const std::string& what, int i) { return "https://" + what + std::to_string(i) + ".test/"; };
    struct Case {
        const char* name;
        bool new_window_first;
    };
    for (const Case c : { Case { "navigation first", false }, Case { "new window first", true } }) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.start_with_mailbox();
        auto& fake = *fresh.fake;
        // One click whose page makes five outside frames and opens five windows.
        fake.user_presses("mail");
        for (int i = 0; i < 5; ++i) {
            if (c.new_window_first) {
                EXPECT_FALSE(fake.request_new_window("mail", outside("popup", i), false));
            }
            EXPECT_FALSE(fake.request_navigation("mail", outside("frame", i), false));
            if (!c.new_window_first) {
                EXPECT_FALSE(fake.request_new_window("mail", outside("popup", i), false));
            }
        }
        const auto opened = fake.opened_urls();
        ASSERT_EQ(opened.size(), 1 + shell::HandOffBudget::PER_MINUTE);
        EXPECT_EQ(opened.front(), outside(c.new_window_first ? "popup" : "frame", 0));

        // A press a second old pays for nothing; a new one pays for one more.
        fake.user_presses("mail");
        fake.advance(1s);
        EXPECT_FALSE(fake.request_navigation("mail", "https://late.test/", false));
        fake.user_presses("mail");
        EXPECT_FALSE(fake.request_new_window("mail", "https://next.test/", false));
        EXPECT_FALSE(fake.request_navigation("mail", "https://after-next.test/", false));
        const auto later = fake.opened_urls();
        ASSERT_EQ(later.size(), opened.size() + 1);
        EXPECT_EQ(later.back(), "https://next.test/");

        // A minute on, the budget is whole again.
        fake.advance(60s);
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(fake.request_navigation("mail", outside("again", i), false));
        EXPECT_EQ(fake.opened_urls().size(), later.size() + shell::HandOffBudget::PER_MINUTE);
    }
}

TEST_F(Navigation, AHandOffTheOpenersFullQueueDropsIsWrittenToThePageLog)
{
    h.fake->set_opener_busy(true);
    EXPECT_FALSE(go("https://clicked.test/"));
    EXPECT_TRUE(h.fake->opened_urls().empty());
    std::ifstream file(h.home / ".local/state/io.velnor.mail/page.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(
        log.find("An address was not handed to the system: too many wait for the opener already"), std::string::npos)
        << log;
    // Once the queue has room, a click goes at once.
    h.fake->set_opener_busy(false);
    EXPECT_FALSE(go("https://clicked.test/"));
    EXPECT_EQ(h.fake->opened_urls(), std::vector<std::string> { "https://clicked.test/" });
}
