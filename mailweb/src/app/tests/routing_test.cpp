#include "app/routing.hpp"
#include "app_test_support.hpp"

using apptest::Harness;
using shell::Json;
using shell::PageLoad;

namespace {

std::vector<Json> mailto_payloads(Harness& h)
{
    std::vector<Json> payloads;
    for (const auto& event : h.events("velnor://mailto")) {
        EXPECT_EQ(event.target, std::optional<std::string>("mail"));
        payloads.push_back(event.payload);
    }
    return payloads;
}

} // namespace

TEST(Mailto, LinkWithMailOpenSendsEventAndFronts)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->user_minimizes("mail");
    // The payload carries the link text unchanged, "%20" included.
    h.fake->open_request({ "mailto:someone@x.test?subject=Hi%20there" });
    EXPECT_EQ(mailto_payloads(h), std::vector<Json> { Json("mailto:someone@x.test?subject=Hi%20there") });
    EXPECT_FALSE(h.window("mail")->minimized);
    EXPECT_TRUE(h.window("mail")->focused);
}

TEST(Mailto, LinkWithoutMailBuildsItWithQueryKeyAndNoEvent)
{
    Harness h;
    h.fake->open_request({ "mailto:a@x.test", "mailto:b@x.test" });
    auto* mail = h.window("mail");
    ASSERT_NE(mail, nullptr);
    // Only the first link goes into the query, with ':' encoded as "%3A" and '@' as "%40". The
    // second link still arrives as an event.
    EXPECT_EQ(mail->url, "https://mail.test/dashboard/mail?mailto=mailto%3Aa%40x.test");
    EXPECT_TRUE(mail->visible); // shown and focused at once
    EXPECT_TRUE(mail->focused);
    EXPECT_EQ(mailto_payloads(h), std::vector<Json> { Json("mailto:b@x.test") });
}

TEST(Mailto, OpenRequestWithoutMailtoFrontsNothing)
{
    Harness h;
    h.fake->open_request({ "https://x.test/" });
    EXPECT_EQ(h.window("mail"), nullptr);
}

TEST(DeepLink, UnparseablePayloadIsIgnored)
{
    Harness h;
    // Each text is either not JSON or not the expected payload shape, and none of them may build
    // the mail window.
    for (const char* payload : { "not json", "{}", "[1]", "[\"mailto:a@b\", \"no url\"]", "\"mailto:a@b\"" })
        routing::on_open_url(h.handle(), payload);
    // Lets any queued work run before the window is checked.
    h.fake->drain();
    EXPECT_EQ(h.window("mail"), nullptr);
}

TEST(DockClick, FrontsOrBuildsMail)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->user_minimizes("mail");
    h.fake->dock_click(false);
    EXPECT_FALSE(h.window("mail")->minimized);
    EXPECT_TRUE(h.window("mail")->focused);

    h.fake->user_closes("mail");
    h.fake->dock_click(true);
    ASSERT_NE(h.window("mail"), nullptr);
    EXPECT_FALSE(h.window("mail")->visible); // revealed by its first load or 3 s
}

TEST(SecondLaunch, RoutesItsArguments)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool mail_exists;
        std::vector<Json> events;
        std::string mail_url;
    };
    const std::string dashboard = "https://mail.test/dashboard/mail";
    // Every case runs against a fresh harness. The first argument is the program path and is
    // skipped. A mailto argument is matched in any letter case and appears lowercased in the
    // query. Non-mailto arguments leave the plain dashboard URL, and no case sends an event.
    const Case cases[] = {
        { "no arguments", { "/usr/bin/velnor-mailweb" }, true, {}, dashboard },
        { "a mailto argument", { "velnor-mailweb", "MAILTO:x@y.test" }, true, {},
            dashboard + "?mailto=mailto%3Ax%40y.test" },
        { "flags only", { "velnor-mailweb", "--flag" }, true, {}, dashboard },
        { "missing file", { "velnor-mailweb", "/no/such/file.pdf" }, true, {}, dashboard },
        // The program path is never routed, whatever it looks like.
        { "program path only", { "mailto:program@x.test" }, true, {}, dashboard },
    };
    for (const auto& c : cases) {
        Harness h;
        h.fake->second_launch(c.args, "/somewhere");
        EXPECT_EQ(h.window("mail") != nullptr, c.mail_exists) << c.name;
        if (h.window("mail")) {
            EXPECT_EQ(h.window("mail")->url, c.mail_url) << c.name;
        }
        EXPECT_EQ(mailto_payloads(h), c.events) << c.name;
    }
}

// Once a mailbox has started, a second launch's mailto is sent as an event instead of changing the
// window URL.
TEST(SecondLaunch, MailtoReachesOpenMail)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->second_launch({ "velnor-mailweb", "mailto:x@y.test" }, "/");
    EXPECT_EQ(mailto_payloads(h), std::vector<Json> { Json("mailto:x@y.test") });
    EXPECT_TRUE(h.window("mail")->focused);
}
