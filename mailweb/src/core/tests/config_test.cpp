/*
 * Tests the embedded pages and their path lookup, the product identity that the config reports,
 * and the resolved command permission table.
 */
#include "core/assets.hpp"
#include "core/config.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

std::string served(std::string_view path)
{
    auto asset = config::asset(path);
    if (!asset)
        return "<none>";
    return std::string(asset->bytes.begin(), asset->bytes.end());
}

std::string page(std::string_view key)
{
    auto asset = config::asset_by_key(key);
    return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : "<none>";
}

} // namespace

TEST(Assets, PagesDecompressToTheirSource)
{
    const std::string index = page("/index.html");
    EXPECT_NE(index.find("<title>Velnor Mail</title>"), std::string::npos);
    EXPECT_NE(index.find("Opening Velnor Mail"), std::string::npos);
    EXPECT_EQ(config::asset("/index.html")->mime, "text/html");
}

TEST(Assets, LookupOrder)
{
    const std::string index = page("/index.html");
    // The path, then ".html", then "/index.html", then the start page.
    EXPECT_EQ(served(""), index);
    EXPECT_EQ(served("/"), index);
    EXPECT_EQ(served("/index"), index);
    EXPECT_EQ(served("/no-such-page"), index);
    // A nested unknown path falls back to the start page too.
    EXPECT_EQ(served("/a/b/c.html"), index);
    for (const char* key : { "/signin.html", "/email.html" }) {
        const std::string stored = page(key);
        ASSERT_NE(stored, "<none>") << key;
        // Strips the five characters of ".html": "/signin.html" becomes "/signin".
        const std::string bare = std::string(key).substr(0, std::string(key).size() - 5);
        EXPECT_EQ(served(key), stored);
        EXPECT_EQ(served(bare), stored);
    }
}

TEST(Config, Identity)
{
    auto context = config::context();
    EXPECT_EQ(context->product_name, "Velnor Mail");
    EXPECT_EQ(context->version, VELNOR_TEST_VERSION);
    EXPECT_EQ(context->identifier, "io.velnor.mail");
    EXPECT_EQ(context->deep_link_schemes, std::vector<std::string> { "mailto" });
    ASSERT_EQ(context->updater.endpoints.size(), 1u);
    EXPECT_TRUE(context->updater.endpoints[0].ends_with("/api/desktop/mail/update/{{target}}-{{arch}}"));
    EXPECT_EQ(context->updater.release_name, "velnor-mail");
    EXPECT_EQ(context->updater.programs, std::vector<std::string> { "velnor-mailweb" });
}

// The resolved table, row by row: which windows may call each command on local pages and on
// the built-in mail service.
struct Row {
    const char* command;
    // Window labels expected to be allowed from the local pages' origin; an empty list means none.
    std::vector<std::string> local;
    std::vector<std::string> remote;
};

TEST(Permissions, ResolvedRows)
{
    // "mail-" with an empty suffix counts as a mailbox, while "mailbox" and "Mail" are expected to
    // be refused everywhere.
    const std::vector<std::string> mailboxes = { "mail", "mail-2", "mail-" };
    const std::vector<std::string> viewers = { "email-1", "email-3" };
    const std::vector<std::string> all
        = { "mail", "mail-2", "mail-", "email-1", "email-3", "mailbox", "Mail", "signin" };
    const std::string service = url::Url::parse(config::MAIL_SERVICE)->origin();
    const std::vector<Row> rows = {
        { "email_save_attachment", viewers, {} },
        { "email_view", viewers, {} },
        { "mail_ask_each_download", mailboxes, mailboxes },
        { "mail_choose_download_folder", mailboxes, mailboxes },
        { "mail_download_folder", mailboxes, mailboxes },
        { "mail_memory", mailboxes, mailboxes },
        { "mail_notify", mailboxes, mailboxes },
        { "mail_read_file", mailboxes, mailboxes },
        { "mail_reload", mailboxes, mailboxes },
        { "mail_reveal", { "email-1", "email-3", "mail", "mail-2", "mail-" }, mailboxes },
        { "mail_take_files", mailboxes, mailboxes },
        { "mail_unread", mailboxes, mailboxes },
        { "page_log", mailboxes, mailboxes },
        { "passkeys_here", mailboxes, mailboxes },
        { "shell:dialog|message", mailboxes, mailboxes },
        { "shell:event|listen", mailboxes, mailboxes },
        { "shell:event|unlisten", mailboxes, mailboxes },
        { "sign_in_again", { "mail" }, {} },
        { "sign_in_here", { "mail" }, {} },
        { "sign_in_in_browser", mailboxes, mailboxes },
        { "shell:updater|check", {}, {} },
        { "shell:window-state|save", {}, {} },
        { "no_such_command", {}, {} },
    };
    const auto table = config::permission_table();
    auto contains = [](const std::vector<std::string>& list, const std::string& label) {
        return std::find(list.begin(), list.end(), label) != list.end();
    };
    for (const auto& row : rows) {
        for (const auto& label : all) {
            // A label is allowed exactly when its row lists it, checked separately for the local
            // origin and the service origin.
            EXPECT_EQ(table.allows(row.command, label, "velnor://localhost"), contains(row.local, label))
                << row.command << " local " << label;
            EXPECT_EQ(table.allows(row.command, label, service), contains(row.remote, label))
                << row.command << " service " << label;
            // Any other origin may call nothing: an outside sign-in page, plain http, the
            // service on another port, a data: or sandboxed frame.
            const auto host = *url::Url::parse(config::MAIL_SERVICE)->host();
            for (const std::string& other : { std::string("https://accounts.google.com"), "http://" + host,
                     "https://" + host + ":8443", std::string("null"), std::string() })
                EXPECT_FALSE(table.allows(row.command, label, other)) << row.command << " " << other;
        }
    }
    // The refusal text names the command in a fixed sentence.
    EXPECT_EQ(table.refusal("email_view"), "Command email_view not allowed by ACL");
}
