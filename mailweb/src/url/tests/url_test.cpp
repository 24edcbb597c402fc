/*
 * Tests the public Url class: parsing into components and serialised text, and refusing inputs
 * that need a base. It also covers resolving references with join, appending form-encoded query
 * pairs, reading the query as form pairs, serialising origins, and turning file URLs into
 * filesystem paths. Most groups are tables of named cases run through a parameterised fixture,
 * with the case name as the test name. Several checks reparse the serialised text and compare it
 * with the original through Url equality, so these tables also confirm that serialisation
 * round-trips.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

// For URLs a test takes as given. It throws instead of returning an empty optional, so a bad
// fixture URL fails the test with the offending text in the message.
url::Url must_parse(std::string_view text)
{
    auto parsed = url::Url::parse(text);
    if (!parsed)
        throw std::runtime_error("does not parse: " + std::string(text));
    return *parsed;
}

// The instantiations' name generators return this std::string unchanged, so every case name must
// consist of letters, digits and underscores to be a valid gtest name.
std::string name_of(const char* name) { return name; }

// text is the full serialisation. host, port, query and fragment are empty when absent, which
// differs from present but empty: FileLocalhost expects the host "". path is the pathname, either
// opaque or with '/' before each segment.
struct ParseCase {
    const char* name;
    std::string input;
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

class Parse : public testing::TestWithParam<ParseCase> { };

TEST_P(Parse, Components)
{
    const auto& expected = GetParam();
    auto parsed = url::Url::parse(expected.input);
    // ASSERT ends the test here on failure, since every later check dereferences parsed.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), expected.text);
    EXPECT_EQ(parsed->scheme(), expected.scheme);
    EXPECT_EQ(parsed->host(), expected.host);
    EXPECT_EQ(parsed->port(), expected.port);
    EXPECT_EQ(parsed->path(), expected.path);
    EXPECT_EQ(parsed->query(), expected.query);
    EXPECT_EQ(parsed->fragment(), expected.fragment);
    // The serialised form reads back as the same URL.
    EXPECT_EQ(must_parse(parsed->text()), *parsed);
}

// DotSegmentsAndBackslashes: outer spaces are trimmed, the tab and newline dropped, and
// backslashes read as '/'. Segments a . b .. %2e c then build [a], [a], [a,b], [a], [a], [a,c],
// since '%2e' counts as '.'. Ipv4Forms: 0x7f is 127, and the last part 1 fills the three remaining
// bytes, giving 127.0.0.1. FileDrive: 'C|' becomes 'C:', and the second '..' cannot remove that
// drive letter, so the path ends as /C:/b. DriveLetterAsScheme reads 'C' as a scheme with an
// opaque path.
INSTANTIATE_TEST_SUITE_P(Cases, Parse,
    testing::Values(
        // Web URLs: scheme and host lower-cased, default port dropped, empty path made "/".
        ParseCase { "UpperCase", "HTTPS://WWW.Example.COM", "https://www.example.com/", "https", "www.example.com",
            std::nullopt, "/", std::nullopt, std::nullopt },
        ParseCase { "DefaultPort", "http://example.com:80/a?b#c", "http://example.com/a?b#c", "http", "example.com",
            std::nullopt, "/a", "b", "c" },
        ParseCase { "OtherPort", "https://example.com:8443", "https://example.com:8443/", "https", "example.com", 8443,
            "/", std::nullopt, std::nullopt },
        ParseCase { "DotSegmentsAndBackslashes", " http:\\\\example.com\\a\\.\\b\\..\\%2e\\c\t\n ",
            "http://example.com/a/c", "http", "example.com", std::nullopt, "/a/c", std::nullopt, std::nullopt },
        ParseCase { "EncodesSpacesAndUnicode", "http://example.com/a b/\xC3\xA9?q=\"x y\"#f g",
            "http://example.com/a%20b/%C3%A9?q=%22x%20y%22#f%20g", "http", "example.com", std::nullopt, "/a%20b/%C3%A9",
            "q=%22x%20y%22", "f%20g" },
        ParseCase { "KeepsEscapesAsWritten", "http://example.com/%7e%3a?%7E", "http://example.com/%7e%3a?%7E", "http",
            "example.com", std::nullopt, "/%7e%3a", "%7E", std::nullopt },
        ParseCase { "InternationalHost", "http://M\xC3\xBCnchen.example/", "http://xn--mnchen-3ya.example/", "http",
            "xn--mnchen-3ya.example", std::nullopt, "/", std::nullopt, std::nullopt },
        ParseCase { "Ipv4Forms", "http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/",
            std::nullopt, std::nullopt },
        ParseCase { "Ipv6Compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080,
            "/", std::nullopt, std::nullopt },
        // URLs without an authority keep their path as written.
        ParseCase { "Mailto", "MAILTO:someone@example.com?subject=Hi%20there",
            "mailto:someone@example.com?subject=Hi%20there", "mailto", std::nullopt, std::nullopt,
            "someone@example.com", "subject=Hi%20there", std::nullopt },
        ParseCase { "Tel", "tel:+1-555-0100", "tel:+1-555-0100", "tel", std::nullopt, std::nullopt, "+1-555-0100",
            std::nullopt, std::nullopt },
        ParseCase { "DriveLetterAsScheme", "C:\\mail\\a.eml", "c:\\mail\\a.eml", "c", std::nullopt, std::nullopt,
            "\\mail\\a.eml", std::nullopt, std::nullopt },
        // The local-page scheme is not one the standard knows, so its host is kept as written.
        ParseCase { "LocalPage", "velnor://localhost/index.html", "velnor://localhost/index.html", "velnor",
            "localhost", std::nullopt, "/index.html", std::nullopt, std::nullopt },
        ParseCase { "LocalPageHostCase", "velnor://LocalHost/a", "velnor://LocalHost/a", "velnor", "LocalHost",
            std::nullopt, "/a", std::nullopt, std::nullopt },
        // File URLs: "localhost" is the empty host.
        ParseCase { "FileLocalhost", "file://LOCALHOST/tmp/a.eml", "file:///tmp/a.eml", "file", "", std::nullopt,
            "/tmp/a.eml", std::nullopt, std::nullopt },
        ParseCase { "FileDrive", "file:///C|/a/../../b", "file:///C:/b", "file", "", std::nullopt, "/C:/b",
            std::nullopt, std::nullopt }),
    [](const auto& info) { return name_of(info.param.name); });

struct RejectCase {
    const char* name;
    std::string input;
};

class Reject : public testing::TestWithParam<RejectCase> { };

TEST_P(Reject, IsNoUrl) { EXPECT_FALSE(url::Url::parse(GetParam().input)); }

INSTANTIATE_TEST_SUITE_P(Cases, Reject,
    testing::Values(
        // Relative references need a base.
        RejectCase { "Empty", "" }, RejectCase { "OnlySpaces", " \t " },
        RejectCase { "AbsolutePath", "/dashboard/mail" }, RejectCase { "RelativePath", "relative/path.eml" },
        RejectCase { "SchemeRelative", "//example.com/" },
        // Broken authorities.
        RejectCase { "EmptyHost", "http://" }, RejectCase { "CredentialsWithoutHost", "https://user@/x" },
        RejectCase { "PortTooLarge", "http://example.com:65536/" }, RejectCase { "PortNotNumber", "http://a:b/" },
        RejectCase { "ForbiddenHostByte", "http://a<b/" }, RejectCase { "NulInHost", "http://a%00b/" },
        RejectCase { "BadIpv6", "http://[::1::2]/" }, RejectCase { "BadIpv4", "http://1.2.3.256/" },
        RejectCase { "FileOtherHostInvalid", "file://a b/x" }),
    [](const auto& info) { return name_of(info.param.name); });

struct JoinCase {
    const char* name;
    std::string base;
    std::string reference;
    // Empty when join must give no URL.
    std::optional<std::string> expected;
};

class Join : public testing::TestWithParam<JoinCase> { };

TEST_P(Join, Resolves)
{
    auto joined = must_parse(GetParam().base).join(GetParam().reference);
    // A failed join maps to an empty optional, so success and failure fit one comparison of texts.
    EXPECT_EQ(joined ? std::optional(joined->text()) : std::nullopt, GetParam().expected);
}

// SameSchemeWithoutSlashes: 'http:c' has the base's own special scheme, so it is read as a
// relative path, and c replaces the last segment b. OntoOpaquePath gives nothing because a
// relative reference cannot resolve against a base with an opaque path.
INSTANTIATE_TEST_SUITE_P(Cases, Join,
    testing::Values(
        // An absolute path replaces the base's path, query and fragment.
        JoinCase { "DashboardOverHomePath", "https://mail.example.com/app/start?x=1#top", "/dashboard/mail",
            "https://mail.example.com/dashboard/mail" },
        JoinCase { "DashboardKeepsPort", "https://mail.example.com:8443", "/dashboard/mail",
            "https://mail.example.com:8443/dashboard/mail" },
        // Other references.
        JoinCase { "RelativePath", "https://example.com/a/b?q", "../c", "https://example.com/c" },
        JoinCase { "QueryOnly", "https://example.com/a?q#f", "?r", "https://example.com/a?r" },
        JoinCase { "FragmentOnly", "https://example.com/a?q#f", "#g", "https://example.com/a?q#g" },
        JoinCase { "SchemeRelative", "https://example.com/a", "//other.example/x", "https://other.example/x" },
        JoinCase { "Absolute", "https://example.com/a", "mailto:a@b.example", "mailto:a@b.example" },
        JoinCase { "SameSchemeWithoutSlashes", "http://example.com/a/b", "http:c", "http://example.com/a/c" },
        // References that give no URL.
        JoinCase { "OntoOpaquePath", "mailto:a@b.example", "other", std::nullopt },
        JoinCase { "BrokenHost", "https://example.com/", "//exa mple.com/", std::nullopt }),
    [](const auto& info) { return name_of(info.param.name); });

struct AppendCase {
    const char* name;
    std::string base;
    std::string expected;
};

class AppendQueryPair : public testing::TestWithParam<AppendCase> { };

TEST_P(AppendQueryPair, FormEncodesThePair)
{
    auto page = must_parse(GetParam().base);
    // The value holds ':', '@', '?', '=' and a space, all escaped in the expected text so none can
    // end the pair or start another. query_pairs must then give back the exact original pair, and
    // the new text must reparse equal.
    page.append_query_pair("mailto", "mailto:a@b.example?subject=a b=c");
    EXPECT_EQ(page.text(), GetParam().expected);
    auto expected_pair = std::make_pair(std::string("mailto"), std::string("mailto:a@b.example?subject=a b=c"));
    EXPECT_EQ(page.query_pairs().back(), expected_pair);
    EXPECT_EQ(must_parse(page.text()), page);
}

// A query that is present but empty is filled without a leading '&'. In both fragment cases the
// new pair goes before '#', so the fragment stays last.
INSTANTIATE_TEST_SUITE_P(Cases, AppendQueryPair,
    testing::Values(AppendCase { "StartsTheQuery", "https://mail.example.com/dashboard/mail",
                        "https://mail.example.com/dashboard/mail?mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc" },
        AppendCase { "JoinsAnExistingQuery", "https://mail.example.com/d?x=1",
            "https://mail.example.com/d?x=1&mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc" },
        AppendCase { "FillsAnEmptyQuery", "https://mail.example.com/d?",
            "https://mail.example.com/d?mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc" },
        AppendCase { "FragmentStaysLast", "https://mail.example.com/d?x=1#inbox",
            "https://mail.example.com/d?x=1&mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc#inbox" },
        AppendCase { "FragmentStaysLastWithoutQuery", "https://mail.example.com/d#inbox",
            "https://mail.example.com/d?mailto=mailto%3Aa%40b.example%3Fsubject%3Da+b%3Dc#inbox" }),
    [](const auto& info) { return name_of(info.param.name); });

TEST(QueryPairs, ReadsTheQueryAsForm)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Only the query is read: the fragment's download=1 is ignored, '%31' decodes to '1', and '+'
    // decodes to a space. A URL without a query gives no pairs.
    EXPECT_EQ(must_parse("https://example.com/f?download=%31&a=b+c#download=1").query_pairs(),
        (Pairs { { "download", "1" }, { "a", "b c" } }));
    EXPECT_EQ(must_parse("https://example.com/f#download=1").query_pairs(), Pairs {});
}

struct OriginCase {
    const char* name;
    std::string input;
    std::string expected;
};

class Origin : public testing::TestWithParam<OriginCase> { };

TEST_P(Origin, Serialises) { EXPECT_EQ(must_parse(GetParam().input).origin(), GetParam().expected); }

// A tuple origin is scheme, lower-cased host and the port only when it is not the scheme's
// default. The local-page scheme gets a tuple origin as well, while mailto, tel, file and data
// serialise as the string null.
INSTANTIATE_TEST_SUITE_P(Cases, Origin,
    testing::Values(
        // Tuple origins.
        OriginCase { "Https", "https://Mail.Example.com:8443/x?y#z", "https://mail.example.com:8443" },
        OriginCase { "HttpDefaultPort", "http://example.com:80/x", "http://example.com" },
        OriginCase { "Ipv6", "https://[::1]:8443/", "https://[::1]:8443" },
        OriginCase { "LocalPage", "velnor://localhost/index.html", "velnor://localhost" },
        // Opaque origins.
        OriginCase { "Mailto", "mailto:a@b.example", "null" }, OriginCase { "Tel", "tel:+15550100", "null" },
        OriginCase { "File", "file:///tmp/a.eml", "null" }, OriginCase { "Data", "data:text/plain,x", "null" }),
    [](const auto& info) { return name_of(info.param.name); });

struct FilePathCase {
    const char* name;
    std::string input;
    // Empty when the URL must give no local path.
    std::optional<std::filesystem::path> expected;
};

class ToFilePath : public testing::TestWithParam<FilePathCase> { };

TEST_P(ToFilePath, Converts) { EXPECT_EQ(must_parse(GetParam().input).to_file_path(), GetParam().expected); }

// Only file URLs with an empty or localhost host convert, and their path is percent-decoded; a
// decoded NUL gives no path. The drive-letter input parses with scheme c, so it is not a file URL
// at all.
INSTANTIATE_TEST_SUITE_P(Cases, ToFilePath,
    testing::Values(
        // Local file URLs, percent-decoded.
        FilePathCase { "EmptyHost", "file:///tmp/a%20b.eml", "/tmp/a b.eml" },
        FilePathCase { "Localhost", "file://localhost/tmp/x.msg", "/tmp/x.msg" },
        FilePathCase { "Utf8", "file:///tmp/%C3%A9t%C3%A9.eml", "/tmp/\xC3\xA9t\xC3\xA9.eml" },
        FilePathCase { "RawUtf8", "file:///tmp/\xC3\xA9.eml", "/tmp/\xC3\xA9.eml" },
        // Everything else gives no path.
        FilePathCase { "OtherHost", "file://other/x", std::nullopt },
        FilePathCase { "NulByte", "file:///tmp/a%00.eml", std::nullopt },
        FilePathCase { "NotFile", "https://example.com/x.eml", std::nullopt },
        FilePathCase { "DriveLetterScheme", "C:\\mail\\a.eml", std::nullopt }),
    [](const auto& info) { return name_of(info.param.name); });

} // namespace
