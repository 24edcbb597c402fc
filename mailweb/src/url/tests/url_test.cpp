#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

url::Url must_parse(std::string_view text)
{
    auto parsed = url::Url::parse(text);
    if (!parsed)
        throw std::runtime_error("does not parse: " + std::string(text));
    return *parsed;
}

TEST(Url, LowerCasesSchemeAndHost)
{
    auto parsed = must_parse("HTTPS://WWW.Example.COM");
    EXPECT_EQ(parsed.scheme(), "https");
    EXPECT_EQ(parsed.host(), "www.example.com");
    EXPECT_EQ(parsed.path(), "/");
    EXPECT_EQ(parsed.text(), "https://www.example.com/");
}

TEST(Url, DropsDefaultPort)
{
    EXPECT_EQ(must_parse("http://example.com:80/a").port(), std::nullopt);
    EXPECT_EQ(must_parse("http://example.com:80/a").text(), "http://example.com/a");
    EXPECT_EQ(must_parse("https://example.com:8443/").port(), 8443);
}

TEST(Url, MailtoAndTelHaveNoHost)
{
    auto mailto = must_parse("MAILTO:someone@example.com?subject=Hi");
    EXPECT_EQ(mailto.scheme(), "mailto");
    EXPECT_EQ(mailto.host(), std::nullopt);
    EXPECT_EQ(mailto.path(), "someone@example.com");
    EXPECT_EQ(mailto.query(), "subject=Hi");
    EXPECT_EQ(mailto.text(), "mailto:someone@example.com?subject=Hi");
    EXPECT_EQ(must_parse("tel:+1-555-0100").path(), "+1-555-0100");
}

TEST(Url, RejectsRelativeAndEmpty)
{
    EXPECT_FALSE(url::Url::parse(""));
    EXPECT_FALSE(url::Url::parse("/dashboard/mail"));
    EXPECT_FALSE(url::Url::parse("relative/path.eml"));
}

TEST(Url, JoinAbsolutePathReplacesPathQueryAndFragment)
{
    auto home = must_parse("https://mail.example.com/app/start?x=1#top");
    auto joined = home.join("/dashboard/mail");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->text(), "https://mail.example.com/dashboard/mail");
    EXPECT_EQ(joined->origin(), home.origin());
}

TEST(Url, AppendQueryPair)
{
    auto page = must_parse("https://mail.example.com/dashboard/mail");
    page.append_query_pair("mailto", "mailto:a@b.example?subject=a b=c");
    EXPECT_EQ(page.text(), "https://mail.example.com/dashboard/mail?mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc");
    EXPECT_EQ(page.query_pairs().at(0).second, "mailto:a@b.example?subject=a b=c");

    auto with_query = must_parse("https://mail.example.com/d?x=1#frag");
    with_query.append_query_pair("k", "v");
    EXPECT_EQ(with_query.text(), "https://mail.example.com/d?x=1&k=v#frag");
    EXPECT_EQ(with_query.fragment(), "frag");
}

TEST(Url, Origin)
{
    EXPECT_EQ(must_parse("https://Mail.Example.com:8443/x").origin(), "https://mail.example.com:8443");
    EXPECT_EQ(must_parse("http://example.com:80/x").origin(), "http://example.com");
    EXPECT_EQ(must_parse("velnor://localhost/index.html").origin(), "velnor://localhost");
    EXPECT_EQ(must_parse("mailto:a@b.example").origin(), "null");
    EXPECT_EQ(must_parse("file:///tmp/a.eml").origin(), "null");
}

TEST(Url, ToFilePath)
{
    EXPECT_EQ(must_parse("file:///tmp/a%20b.eml").to_file_path(), std::filesystem::path("/tmp/a b.eml"));
    EXPECT_EQ(must_parse("file://localhost/tmp/x.msg").to_file_path(), std::filesystem::path("/tmp/x.msg"));
    EXPECT_EQ(must_parse("file://other/x").to_file_path(), std::nullopt);
    EXPECT_EQ(must_parse("https://example.com/x.eml").to_file_path(), std::nullopt);
}

} // namespace
