/*
 * Tests the JSON written for a page. to_json emits the fields in a fixed order, with null for
 * absent optional values, an empty array when there are no attachments, and an "incomplete" key
 * only where one is set. Strings are escaped so a standard parser accepts the result. Bytes that
 * are not valid UTF-8 become U+FFFD inside page_json's value itself, so to_json and a dump of that
 * value agree.
 */
#include "email/email.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(EmailJson, PageWithoutHtmlDateOrAttachments)
{
    email::EmailPage page;
    page.subject = "Hello";
    page.from = "Ada <ada@example.com>";
    page.text = "Hi";
    // When unset, "to" and "cc" are empty strings, while date, html and text are null.
    EXPECT_EQ(email::to_json(page),
        R"({"subject":"Hello","from":"Ada <ada@example.com>","to":"","cc":"","date":null,"html":null,)"
        R"("text":"Hi","attachments":[],"remoteContent":false})");
}

TEST(EmailJson, FullPageKeepsKeyOrder)
{
    email::EmailPage page;
    page.subject = "S";
    page.to = "T";
    page.cc = "C";
    page.date = "2024-02-29T12:00:00+01:00";
    page.html = "<p>x</p>";
    page.attachments = { { "a.pdf", 12345, "application/pdf" }, { "b.png", 0, "image/png" } };
    page.remote_content = true;
    // Keys keep the fixed order rather than being sorted, and attachment objects keep name, size,
    // mime.
    EXPECT_EQ(email::to_json(page),
        R"({"subject":"S","from":"","to":"T","cc":"C","date":"2024-02-29T12:00:00+01:00","html":"<p>x</p>",)"
        R"("text":null,"attachments":[{"name":"a.pdf","size":12345,"mime":"application/pdf"},)"
        R"({"name":"b.png","size":0,"mime":"image/png"}],"remoteContent":true})");
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class JsonEscape : public testing::TestWithParam<EscapeCase> { };

TEST_P(JsonEscape, Subject)
{
    email::EmailPage page;
    page.subject = GetParam().text;
    const std::string json = email::to_json(page);
    const std::string prefix = "{\"subject\":";
    ASSERT_TRUE(json.starts_with(prefix));
    // Only the start of the value is compared, because the rest of the object is the same in every
    // case.
    EXPECT_EQ(json.substr(prefix.size(), GetParam().expected.size()), GetParam().expected);
    // Whatever the text, the result is JSON a standard parser reads back.
    EXPECT_TRUE(nlohmann::json::accept(json));
}

const EscapeCase escape_cases[] = {
    { "QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")" },
    { "ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")" },
    { "OtherControls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")" },
    { "SlashAndDeleteUnescaped", "</script>\x7f", "\"</script>\x7f\"" },
    { "UnicodeAsIs", "Zoë \u2028 \U0001F600", "\"Zoë \u2028 \U0001F600\"" },
    { "InvalidUtf8Replaced",
        "a\xFF"
        "b",
        "\"a\uFFFD"
        "b\"" },
};

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscape, testing::ValuesIn(escape_cases),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(EmailJson, ValueHoldsOnlyUnicodeWhateverTheField)
{
    // Whoever writes the value, the shell for a command's answer or to_json, gets the same
    // text: bytes that are not UTF-8 are replaced in the value itself.
    email::EmailPage page;
    // Every field gets bytes that are not valid UTF-8. Each one-byte value becomes a single
    // U+FFFD, and the three-byte attachment name becomes one U+FFFD per byte.
    page.subject = page.from = page.to = page.cc = "\xFF";
    page.date = page.html = page.text = "\xC3";
    page.attachments = { { "\xED\xA0\x80", 1, "\x80" } };
    const nlohmann::ordered_json value = email::page_json(page);
    EXPECT_EQ(value.dump(), email::to_json(page)); // a strict writer throws on a bad byte
    for (const char* key : { "subject", "from", "to", "cc", "date", "html", "text" })
        EXPECT_EQ(value.at(key), "\uFFFD") << key;
    EXPECT_EQ(value.at("attachments").at(0).at("name"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(value.at("attachments").at(0).at("mime"), "\uFFFD");
}

TEST(EmailJson, OnlyWhatIsIncompleteIsMarked)
{
    email::EmailPage page;
    // Only the page flag and the second attachment's flag are written. The first attachment, which
    // is not marked, gets no key.
    page.attachments = { { "a.pdf", 1, "application/pdf" }, { "b.pdf", 2, "application/pdf", true } };
    page.incomplete = true;
    EXPECT_EQ(email::to_json(page),
        R"({"subject":"","from":"","to":"","cc":"","date":null,"html":null,"text":null,)"
        R"("attachments":[{"name":"a.pdf","size":1,"mime":"application/pdf"},)"
        R"({"name":"b.pdf","size":2,"mime":"application/pdf","incomplete":true}],"remoteContent":false,)"
        R"("incomplete":true})");
}

TEST(EmailJson, HugeSizeIsAnInteger)
{
    email::EmailPage page;
    // The largest std::uint64_t must be written as an integer so that it reads back exactly, since
    // a double cannot represent it.
    page.attachments = { { "big", 18446744073709551615u, "application/octet-stream" } };
    const auto parsed = nlohmann::json::parse(email::to_json(page));
    EXPECT_EQ(parsed["attachments"][0]["size"].get<std::uint64_t>(), 18446744073709551615u);
}

} // namespace
