/*
 * Tests read_eml on small hand-written messages. The tests cover which body is chosen, how header
 * fields are formatted, how attachments are named, sized and typed, the raw bytes kept for
 * attached messages, and when a referenced image is embedded in the HTML instead of listed. Each
 * table row is a named struct whose PrintTo prints the name, and the same name becomes the test
 * suffix. read wraps text as a byte span, base64_lines encodes a run of one repeated byte, and
 * related_message wraps that run as an image referenced from HTML.
 */
#include "email/eml/eml.hpp"
#include "email/tests/printers.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

namespace {

// The span views the text's characters as bytes without a copy, so it is valid only during this
// call.
std::optional<email::Email> read(std::string_view text)
{
    return email::read_eml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Encodes size copies of the byte fill as base64, with '=' padding when size is not a multiple of
// three and a line break after every 76 characters, that is 19 groups. For size 4 the output is
// one full group, then a group from the last byte ending in two '=' signs.
std::string base64_lines(std::size_t size, std::uint8_t fill)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The reserve is only a capacity estimate: four characters per three bytes, plus line breaks
    // and a little slack.
    out.reserve(size * 4 / 3 + size / 40 + 8);
    std::size_t line = 0;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Bytes past the end are taken as zero, so the padded group's data characters encode only
        // the bytes that exist.
        const std::uint32_t triple = fill << 16 | (left > 1 ? fill << 8 : 0) | (left > 2 ? fill : 0);
        out += alphabet[triple >> 18 & 63];
        out += alphabet[triple >> 12 & 63];
        out += left > 1 ? alphabet[triple >> 6 & 63] : '=';
        out += left > 2 ? alphabet[triple & 63] : '=';
        if ((line += 4) == 76) {
            out += '\n';
            line = 0;
        }
    }
    // The trailing line break makes the boundary line that follows start at the beginning of a
    // line; after a full 76-character line this leaves an empty line.
    return out + "\n";
}

// A multipart/related message: HTML that shows "cid:logo" and an image part of `size` bytes.
std::string related_message(std::size_t size, const char* type = "image/png", const char* html_reference = "cid:logo")
{
    // The image part's Content-ID <logo> matches the default reference, so any other
    // html_reference leaves the image unreferenced.
    return std::string("Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/related; boundary=rel\n\n"
                       "--rel\nContent-Type: text/html\n\n<p><img src=\"")
        + html_reference + "\"></p>\n--rel\nContent-Type: " + type
        + "\nContent-ID: <logo>\nContent-Transfer-Encoding: base64\n\n" + base64_lines(size, 'x') + "--rel--\n";
}

// Bodies ---------------------------------------------------------------------------------------

struct BodyCase {
    const char* name;
    std::string message;
    // The HTML is only searched for this substring; nullopt means there must be no HTML body at
    // all.
    std::optional<std::string> html_contains;
    // Compared exactly; nullopt means there must be no text body.
    std::optional<std::string> text;
};

// Test names and failure messages show the row's name.
void PrintTo(const BodyCase& row, std::ostream* out) { *out << row.name; }

class Bodies : public testing::TestWithParam<BodyCase> { };

TEST_P(Bodies, ChoosesHtmlThenText)
{
    const BodyCase& c = GetParam();
    const auto email = read(c.message);
    ASSERT_TRUE(email);
    // Presence is asserted first, so the dereference below never touches an empty optional.
    ASSERT_EQ(email->page.html.has_value(), c.html_contains.has_value());
    if (c.html_contains) {
        EXPECT_NE(email->page.html->find(*c.html_contains), std::string::npos) << *email->page.html;
    }
    EXPECT_EQ(email->page.text, c.text);
}

// Where both a text and an HTML body exist, only the HTML is given, and when the first body part
// is an image, neither is. Text keeps its line ends, CRLF included.
const BodyCase body_cases[] = {
    { "HtmlAndTextGivesHtmlOnly",
        "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain words\n"
        "--b\nContent-Type: text/html\n\n<p>rich words</p>\n--b--\n",
        "rich words", std::nullopt },
    { "TextOnly", "Subject: t\n\nJust text.\n", std::nullopt, "Just text.\n" },
    { "NeitherTextNorHtml",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment; filename=a.pdf\n\n%PDF\n--b--\n",
        std::nullopt, std::nullopt },
    { "FirstHtmlEntryIsAnImage",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n\nPNG\n"
        "--b\nContent-Type: text/html\n\n<p>late</p>\n--b--\n",
        std::nullopt, std::nullopt },
    { "TextDecodedFromLatin1AsWindows1252",
        "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
        "caf=E9 =80\n",
        std::nullopt, "caf\xC3\xA9 \xE2\x82\xAC\n" },
    { "HtmlFromBase64Utf8",
        "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\nPHA+Y2Fmw6k8L3A+\n",
        "caf\xC3\xA9", std::nullopt },
    { "CrlfLineEnds", "Subject: t\r\nContent-Type: text/plain\r\n\r\nline\r\n", std::nullopt, "line\r\n" },
};

INSTANTIATE_TEST_SUITE_P(Eml, Bodies, testing::ValuesIn(body_cases),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Header texts ---------------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string headers;
    // The rows fill Headers by position as subject, from, to, cc, date, matching the checks below.
    email::Headers expected;
};

void PrintTo(const HeaderCase& row, std::ostream* out) { *out << row.name; }

class HeaderTexts : public testing::TestWithParam<HeaderCase> { };

TEST_P(HeaderTexts, AreFormatted)
{
    const HeaderCase& c = GetParam();
    // The empty line ends the header block, so every row must end its last field with a line feed.
    const auto email = read(c.headers + "\nbody\n");
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.subject, c.expected.subject);
    EXPECT_EQ(email->page.from, c.expected.from);
    EXPECT_EQ(email->page.to, c.expected.to);
    EXPECT_EQ(email->page.cc, c.expected.cc);
    EXPECT_EQ(email->page.date, c.expected.date);
}

// Repeated fields take the last occurrence. Addresses print as name <address> or as the bare
// address, and empty addresses are dropped while their names are kept. Dates become ISO 8601 with
// the numeric offset, or Z for GMT, and an unreadable date is absent.
const HeaderCase header_cases[] = {
    { "TwoAddressesOneNamed", "From: \"Ann Lee\" <ann@example.org>, bob@example.net\n",
        { "", "Ann Lee <ann@example.org>, bob@example.net", "", "", std::nullopt } },
    { "FromGivenTwiceTakesSecond", "From: first@example.org\nFrom: second@example.org\n",
        { "", "second@example.org", "", "", std::nullopt } },
    { "SubjectGivenTwiceTakesSecond", "Subject: one\nSubject: two\n", { "two", "", "", "", std::nullopt } },
    { "GroupMembersInOrder", "To: team: a@example.org, \"B\" <b@example.org>;, c@example.org\nCc: x@example.org\n",
        { "", "", "a@example.org, B <b@example.org>, c@example.org", "x@example.org", std::nullopt } },
    { "EncodedWords", "Subject: =?utf-8?q?caf=C3=A9?= au lait\nFrom: =?iso-8859-1?q?Andr=E9?= <a@example.org>\n",
        { "caf\xC3\xA9 au lait", "Andr\xC3\xA9 <a@example.org>", "", "", std::nullopt } },
    { "NameEqualToAddressShownOnce", "From: \"a@example.org\" <a@example.org>\n",
        { "", "a@example.org", "", "", std::nullopt } },
    // A bounce's sender has a name and the empty address.
    { "NameWithEmptyAddressKeepsTheName", "From: \"MAILER-DAEMON\" <>\n",
        { "", "MAILER-DAEMON", "", "", std::nullopt } },
    { "EmptyAddressAmongOthers", "To: Mail Delivery System < >, bob@example.net, <>\n",
        { "", "", "Mail Delivery System, bob@example.net", "", std::nullopt } },
    { "AngleBracketsInQuotesAndCommentsStay", "From: \"a <> b\" (c <> d) <ann@example.org>\n",
        { "", "a <> b <ann@example.org>", "", "", std::nullopt } },
    { "DateWestOfGreenwich", "Date: Tue, 1 Jul 2003 10:52:37 -0500\n",
        { "", "", "", "", "2003-07-01T10:52:37-05:00" } },
    { "DateInGreenwich", "Date: Tue, 1 Jul 2003 10:52:37 GMT\n", { "", "", "", "", "2003-07-01T10:52:37Z" } },
    { "DateWithHalfHourOffset", "Date: 2 Jan 2024 03:04:05 +0530\n", { "", "", "", "", "2024-01-02T03:04:05+05:30" } },
    { "DateGivenTwiceTakesSecond", "Date: 1 Jul 2003 10:52:37 GMT\nDate: 2 Jul 2003 10:52:37 GMT\n",
        { "", "", "", "", "2003-07-02T10:52:37Z" } },
    { "InvalidDateIsAbsent", "Date: the day after tomorrow\n", { "", "", "", "", std::nullopt } },
    { "MissingHeaders", "X-Other: 1\n", { "", "", "", "", std::nullopt } },
};

INSTANTIATE_TEST_SUITE_P(Eml, HeaderTexts, testing::ValuesIn(header_cases),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// Attachments ----------------------------------------------------------------------------------

struct AttachmentCase {
    const char* name;
    std::string message;
    // Each entry is name, size in bytes and lower-case media type, in the order of the
    // initialisers.
    std::vector<email::AttachmentInfo> expected;
};

void PrintTo(const AttachmentCase& row, std::ostream* out) { *out << row.name; }

class Attachments : public testing::TestWithParam<AttachmentCase> { };

TEST_P(Attachments, AreListed)
{
    const AttachmentCase& c = GetParam();
    const auto email = read(c.message);
    ASSERT_TRUE(email);
    // The whole list is compared, so order and count matter as well as each field.
    EXPECT_EQ(email->page.attachments, c.expected);
    ASSERT_EQ(email->files.size(), email->page.attachments.size());
    for (std::size_t i = 0; i < email->files.size(); ++i)
        EXPECT_EQ(email->files[i].size(), email->page.attachments[i].size);
}

// Each part brings its own opening delimiter; only the closing delimiter is added, and it also
// takes the line feed before it.
std::string mixed(const std::string& parts)
{
    return "Content-Type: multipart/mixed; boundary=b\n\n" + parts + "--b--\n";
}

// Sizes count what lies between a part's header and the next delimiter, minus the line feed that
// belongs to the delimiter. The attached message's lines of 20 + 20 + 1 + 11 bytes give 51, not
// 52, and the text attachment's 5 counts its UTF-8 form. The zip is the only listed part yet is
// named Attachment 2, so the embedded gif is counted in the numbering.
const AttachmentCase attachment_cases[] = {
    { "FilenameBeatsName",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/pdf; name=\"type.pdf\"\n"
              "Content-Disposition: attachment; filename=\"disposition.pdf\"\n\n%PDF\n"),
        { { "disposition.pdf", 4, "application/pdf" } } },
    { "NameParameterOnly",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/pdf; name=\"type.pdf\"\n\n%PDF\n"),
        { { "type.pdf", 4, "application/pdf" } } },
    { "EmptyFilenameStaysEmpty",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/pdf; name=\"type.pdf\"\n"
              "Content-Disposition: attachment; filename=\"\"\n\n%PDF\n"),
        { { "", 4, "application/pdf" } } },
    { "Rfc2231Filename",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/octet-stream\n"
              "Content-Disposition: attachment; filename*0*=utf-8''%E2%82%AC; filename*1=\"-rate.txt\"\n\nx\n"),
        { { "\xE2\x82\xAC-rate.txt", 1, "application/octet-stream" } } },
    { "Rfc2047Name",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/octet-stream; "
              "name=\"=?utf-8?q?caf=C3=A9?=.bin\"\n\nx\n"),
        { { "caf\xC3\xA9.bin", 1, "application/octet-stream" } } },
    { "AttachedMessageNamedBySubject",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: message/rfc822\n\n"
              "Subject: Inner news\nFrom: a@example.org\n\ninner body\n"),
        { { "Inner news.eml", 51, "message/rfc822" } } },
    { "UnnamedPartCountsAllAttachments",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<img src=\"cid:one\">\n--r\nContent-Type: image/gif\nContent-ID: "
        "<one>\n\nGIF\n"
        "--r--\n--b\nContent-Type: application/zip\n\nPK\n--b--\n",
        { { "Attachment 2", 2, "application/zip" } } },
    { "NoContentTypeIsOctetStream",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Disposition: attachment; filename=notes\n\nabc\n"),
        { { "notes", 3, "application/octet-stream" } } },
    { "TypeWithoutSubtype", mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: image; name=pic\n\nabc\n"),
        { { "pic", 3, "image/" } } },
    { "MediaTypeInLowerCase",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: Application/PDF; name=a.pdf\n\n%PDF\n"),
        { { "a.pdf", 4, "application/pdf" } } },
    { "ImageWithContentIdListedWithoutHtml",
        mixed("--b\nContent-Type: text/plain\n\nsee cid:pic\n--b\nContent-Type: image/png\nContent-ID: <pic>\n"
              "Content-Disposition: inline; filename=pic.png\n\nPNG\n"),
        { { "pic.png", 3, "image/png" } } },
    { "PdfReferencedFromHtmlLeftOut",
        "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n<a href=\"cid:doc\">doc</a>\n"
        "--r\nContent-Type: application/pdf\nContent-ID: <doc>\n\n%PDF\n--r--\n",
        {} },
    { "TextAttachmentIsDecodedUtf8",
        mixed("--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: text/plain; charset=iso-8859-1; name=t.txt\n"
              "Content-Transfer-Encoding: quoted-printable\nContent-Disposition: attachment\n\ncaf=E9\n"),
        { { "t.txt", 5, "text/plain" } } },
};

INSTANTIATE_TEST_SUITE_P(Eml, Attachments, testing::ValuesIn(attachment_cases),
    [](const testing::TestParamInfo<AttachmentCase>& info) { return info.param.name; });

// Attached messages keep their raw source ------------------------------------------------------

struct SourceCase {
    const char* name;
    std::string message;
    std::string source;
};

void PrintTo(const SourceCase& row, std::ostream* out) { *out << row.name; }

class AttachedMessageSource : public testing::TestWithParam<SourceCase> { };

TEST_P(AttachedMessageSource, IsTheRawBytes)
{
    const auto email = read(GetParam().message);
    ASSERT_TRUE(email);
    ASSERT_EQ(email->files.size(), 1u);
    // The raw source is compared as a string, line ends included.
    EXPECT_EQ(std::string(email->files[0].begin(), email->files[0].end()), GetParam().source);
}

// '=41 stays' shows the inner body is kept undecoded. The last line feed before a delimiter
// belongs to the delimiter, so the CRLF row loses it, and an unclosed inner multipart ends at the
// outer delimiter. A message with no delimiter keeps its final line feed, and base64 on the
// attached message itself is undone.
const SourceCase source_cases[] = {
    { "LineFeeds",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain\n\n=41 stays\n\n--b--\n",
        "Subject: inner\nContent-Type: text/plain\n\n=41 stays\n" },
    { "CarriageReturns",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nbody\r\n--b--\r\n",
        "Subject: inner\r\n\r\nbody" },
    { "ClosedByOuterBoundary",
        "Content-Type: multipart/mixed; boundary=outer\n\n--outer\nContent-Type: multipart/mixed; boundary=inner\n\n"
        "--inner\nContent-Type: text/plain\n\nhi\n--inner\nContent-Type: message/rfc822\n\nSubject: s\n\nbody\n"
        "--outer--\n",
        "Subject: s\n\nbody" },
    { "WholeMessageIsAttached", "Content-Type: message/rfc822\n\nSubject: only\n\nbody\n", "Subject: only\n\nbody\n" },
    { "Base64EncodedMessage",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\nU3ViamVjdDogeAoKYm9keQo=\n--b--\n",
        "Subject: x\n\nbody\n" },
};

INSTANTIATE_TEST_SUITE_P(Eml, AttachedMessageSource, testing::ValuesIn(source_cases),
    [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST(AttachedMessage, EncodedMessageNamedBySubject)
{
    // Index 4 is the Base64EncodedMessage row, so reordering source_cases changes what this test
    // reads. Its name comes from the Subject inside the decoded message.
    const auto email = read(source_cases[4].message);
    ASSERT_TRUE(email);
    ASSERT_EQ(email->page.attachments.size(), 1u);
    EXPECT_EQ(email->page.attachments[0].name, "x.eml");
}

// Inline images --------------------------------------------------------------------------------

TEST(InlineImages, ReferencedImageUpToFiveMebibytesIsEmbeddedNotListed)
{
    // Two million bytes is under the limit; eHh4 is the base64 of three 'x' bytes, the start of
    // the data URI.
    const auto email = read(related_message(2'000'000));
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->page.attachments.empty());
    ASSERT_TRUE(email->page.html);
    EXPECT_NE(email->page.html->find("data:image/png;base64,eHh4"), std::string::npos);
    // Embedding replaces the cid reference itself.
    EXPECT_EQ(email->page.html->find("cid:logo"), std::string::npos);
}

TEST(InlineImages, LargerImageIsListedAndKeepsItsReference)
{
    const auto email = read(related_message(6'000'000));
    ASSERT_TRUE(email);
    ASSERT_EQ(email->page.attachments.size(), 1u);
    // The image has no name, so it gets a numbered one.
    EXPECT_EQ(email->page.attachments[0], (email::AttachmentInfo { "Attachment 1", 6'000'000, "image/png" }));
    ASSERT_TRUE(email->page.html);
    EXPECT_NE(email->page.html->find("cid:logo"), std::string::npos);
}

TEST(InlineImages, ExactlyFiveMebibytesIsStillInline)
{
    // 5,242,880 is 5 × 1,048,576, so the limit is inclusive.
    const auto email = read(related_message(5'242'880));
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->page.attachments.empty());
}

TEST(InlineImages, UnreferencedImageIsListed)
{
    // The img points at a web address, not cid:logo, so nothing references the image.
    const auto email = read(related_message(10, "image/png", "https://example.org/x.png"));
    ASSERT_TRUE(email);
    ASSERT_EQ(email->page.attachments.size(), 1u);
}

// Input that is no message ---------------------------------------------------------------------

TEST(NotAMessage, GivesNothing) { EXPECT_FALSE(read("this line is no header\n\nbody\n")); }

TEST(MessageDate, ParsesOneDateHeader)
{
    // message_date takes header bytes alone, ending with the empty line, and formats the date as
    // in the header tests.
    const std::string header = "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n";
    EXPECT_EQ(email::message_date(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())),
        "2003-07-01T10:52:37+02:00");
}

} // namespace
