/*
 * Unit tests for the msg reader, each building a small compound file with the fixture helpers and
 * checking one rule. Some tests open the bytes as a CompoundFile and call one lookup (stream,
 * string, html_body, root_children). Others call msg::read and check the EmailPage and the
 * attachment byte lists it builds. Parameterised suites keep one row per case, and each row's name
 * becomes the test name and the failure label.
 */
#include "email/tests/printers.hpp"
#include "fixture.hpp"
#include "msg/msg.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

using namespace msg::fixture;

// Property type codes as the tests pass them: UTF-16 text, 8-bit text and binary. The type is part
// of a stream's key, so the same id under another type is a different stream.
constexpr std::uint16_t unicode_type = 0x001F;
constexpr std::uint16_t string8_type = 0x001E;
constexpr std::uint16_t binary_type = 0x0102;

// Gives nothing for bytes that are no compound file, so every test asserts the optional before
// dereferencing it.
std::optional<msg::CompoundFile> open(const Bytes& bytes) { return msg::CompoundFile::open(bytes); }

// Uses the same id, 0x3701, that data() below uses for an attachment's bytes.
Node data_stream() { return property(0x3701, binary_type, raw("data")); }

// Opening ---------------------------------------------------------------------------------------

TEST(Open, BytesThatAreNoCompoundFileGiveNothing)
{
    // Plain RFC 822 text is not a compound file, so read gives nothing rather than an empty email.
    EXPECT_FALSE(msg::read(raw("Subject: not a compound file\n\nbody\n")));
}

TEST(Open, CompoundFileCutShortGivesNothing)
{
    Bytes bytes = compound_file({ unicode(0x0037, "Subject") });
    // A compound file resized to 600 bytes must be refused as a whole, not read with whatever
    // streams survive.
    bytes.resize(600);
    EXPECT_FALSE(msg::read(bytes));
}

TEST(Open, CompoundFileWithoutPropertiesGivesAnEmptyEmail)
{
    // A valid compound file that lacks every property the reader looks for still gives a model,
    // with an empty page and no files; only unreadable bytes give nothing.
    const auto email = msg::read(compound_file({ stream("Contents", raw("not a message")) }));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page, email::EmailPage {});
    EXPECT_TRUE(email->files.empty());
}

// Property streams ------------------------------------------------------------------------------

TEST(Stream, ReadsByStoragePathIdAndType)
{
    // The same id sits both at the root and inside an attachment storage, so each lookup shows
    // which storage its path reached.
    const Bytes bytes = compound_file({ property(0x1234, binary_type, raw("root")), property(0x0001, binary_type, {}),
        storage(attachment_name(0), { property(0x1234, binary_type, raw("inside")) }) });
    const auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(msg::stream(*file, "/", 0x1234, binary_type), raw("root"));
    // A doubled slash resolves to the root just as a single one does.
    EXPECT_EQ(msg::stream(*file, "//", 0x1234, binary_type), raw("root"));
    EXPECT_EQ(msg::stream(*file, "/" + attachment_name(0) + "/", 0x1234, binary_type), raw("inside"));
    // A present but empty stream gives empty bytes, which differs from the nullopt of an absent
    // one.
    EXPECT_EQ(msg::stream(*file, "/", 0x0001, binary_type), Bytes {}); // present, empty
    EXPECT_FALSE(msg::stream(*file, "/", 0x1234, unicode_type));
    EXPECT_FALSE(msg::stream(*file, "/nowhere", 0x1234, binary_type));
    // read_stream only returns streams; a storage path gives nothing even though the entry exists.
    EXPECT_FALSE(file->read_stream("/" + attachment_name(0))); // a storage is no stream
}

TEST(RootChildren, ListsNamesKindsAndPathsByPrefix)
{
    // Storages are added in reverse index order, next to a stream whose name shares the attachment
    // prefix and an ordinary property, to test both the listing and its order.
    const Bytes bytes = compound_file(
        { storage(attachment_name(1), { data_stream() }), storage(attachment_name(0), { data_stream() }),
            stream("__attach_version1.0_#stream", raw("x")), unicode(0x0037, "s") });
    const auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->root_children().size(), 4u);
    // The prefix match is by name alone, so the stream named with the prefix is returned too,
    // making three.
    const auto attachments = file->root_children("__attach_version1.0_#");
    ASSERT_EQ(attachments.size(), 3u);
    for (const auto& entry : attachments) {
        EXPECT_EQ(entry.path, "/" + entry.name);
        EXPECT_EQ(entry.is_storage, entry.name != "__attach_version1.0_#stream") << entry.name;
    }
    // Storages named in the standard pattern come out in their numeric order.
    std::vector<std::string> storages;
    for (const auto& entry : attachments)
        if (entry.is_storage)
            storages.push_back(entry.name);
    EXPECT_EQ(storages, (std::vector<std::string> { attachment_name(0), attachment_name(1) }));
}

struct TextCase {
    const char* name;
    std::vector<Node> streams;
    std::optional<std::string> expected;
};

// Test names and failure messages show the row's name.
void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

class Strings : public testing::TestWithParam<TextCase> { };

TEST_P(Strings, DecodeAndTrim)
{
    const Bytes bytes = compound_file(GetParam().streams);
    const auto file = open(bytes);
    ASSERT_TRUE(file);
    // string takes an id without a type and picks between the UTF-16 and 8-bit streams by the
    // rules in the table below.
    EXPECT_EQ(msg::string(*file, "/", 0x0037), GetParam().expected);
}

// Rules, row by row. Unicode wins over String8, but a Unicode stream of zeros alone still hides a
// String8. Trailing zero UTF-16 units are removed, an odd last byte is dropped, and unpaired
// surrogates and invalid String8 bytes become U+FFFD. Leading spaces are kept, but text that is
// only white space, Unicode spaces included, gives nothing. For example, the three bytes a,0,b
// form one unit 'a' and a lone 'b', which is ignored, giving "a".
const TextCase text_cases[] = {
    // valid texts
    { "Unicode", { unicode(0x0037, "Hello") }, "Hello" },
    { "String8OnlyIsRead", { property(0x0037, string8_type, raw("Caf\xC3\xA9\0")) }, "Caf\xC3\xA9" },
    { "UnicodeWinsOverString8", { unicode(0x0037, "wide"), property(0x0037, string8_type, raw("narrow")) }, "wide" },
    { "LeadingSpacesKept", { unicode(0x0037, "  word ") }, "  word " },
    // decoding
    { "TrailingZeroUnitsRemoved", { property(0x0037, unicode_type, utf16("ab\0\0", true)) }, "ab" },
    { "OddLastByteIgnored", { property(0x0037, unicode_type, raw(std::string("a\0b", 3))) }, "a" },
    { "UnpairedSurrogateReplaced",
        { property(0x0037, unicode_type,
            raw(std::string("\x00\xD8"
                            "a\0",
                4))) },
        "\xEF\xBF\xBD"
        "a" },
    { "InvalidString8Replaced", { property(0x0037, string8_type, raw("a\xFF")) }, "a\xEF\xBF\xBD" },
    // absent
    { "NoStream", {}, std::nullopt },
    { "SpacesOnly", { unicode(0x0037, " \t ") }, std::nullopt },
    { "UnicodeWhiteSpaceOnly", { property(0x0037, string8_type, raw("\xE3\x80\x80\xC2\xA0")) }, std::nullopt },
    { "ZerosOnlyHideTheString8",
        { property(0x0037, unicode_type, raw(std::string(4, '\0'))), property(0x0037, string8_type, raw("narrow")) },
        std::nullopt },
};

// The lambda names each instance after its row, so row names must be unique valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Msg, Strings, testing::ValuesIn(text_cases),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Headers ---------------------------------------------------------------------------------------

struct SenderCase {
    const char* name;
    std::vector<Node> streams;
    std::string from;
};

void PrintTo(const SenderCase& row, std::ostream* out) { *out << row.name; }

class Sender : public testing::TestWithParam<SenderCase> { };

TEST_P(Sender, FollowsTheAddressRules)
{
    // Read through msg::read because the from line is assembled from several properties.
    const auto email = msg::read(compound_file(GetParam().streams));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.from, GetParam().from);
}

// 0x0C1A is the name, 0x5D01 the address and 0x0C1F a second address. A name with an address
// containing '@' gives "Name <address>". An address without '@' is dropped and still hides the
// second one, leaving only the name. An address starting with '/' also leaves only the name. A
// second address alone is used as it is, and nothing gives "".
const SenderCase sender_cases[] = {
    { "NameAndSmtpAddress", { unicode(0x0C1A, "Ann Lee"), unicode(0x5D01, "ann@example.org") },
        "Ann Lee <ann@example.org>" },
    { "SmtpAddressWithoutAtHidesTheSecond",
        { unicode(0x0C1A, "Ann Lee"), unicode(0x5D01, "ann"), unicode(0x0C1F, "ann@example.org") }, "Ann Lee" },
    { "ExchangeAddressWithName", { unicode(0x0C1A, "Ann Lee"), unicode(0x0C1F, "/O=ORG/OU=SITE/CN=ANN") }, "Ann Lee" },
    { "SecondAddressWithoutName", { unicode(0x0C1F, "ann@example.org") }, "ann@example.org" },
    { "Nothing", {}, "" },
};

INSTANTIATE_TEST_SUITE_P(Msg, Sender, testing::ValuesIn(sender_cases),
    [](const testing::TestParamInfo<SenderCase>& info) { return info.param.name; });

TEST(Headers, SubjectRecipientsAndDate)
{
    // The date comes from the header text in 0x007D, not a date property: the "DATE:" line,
    // matched regardless of case, becomes ISO 8601 with its +0200 offset written as +02:00.
    const auto email
        = msg::read(compound_file({ unicode(0x0037, "Quarterly"), unicode(0x0E04, "Bob; Carol"), unicode(0x0E03, "Dan"),
            unicode(0x007D, "Received: by x\r\nDATE:Tue, 1 Jul 2003 10:52:37 +0200\r\nSubject: Quarterly\r\n") }));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.subject, "Quarterly");
    EXPECT_EQ(email->page.to, "Bob; Carol");
    EXPECT_EQ(email->page.cc, "Dan");
    EXPECT_EQ(email->page.date, "2003-07-01T10:52:37+02:00");
}

struct DateCase {
    const char* name;
    std::string headers;
    std::optional<std::string> date;
};

void PrintTo(const DateCase& row, std::ostream* out) { *out << row.name; }

class TransportDate : public testing::TestWithParam<DateCase> { };

// Calls the header parser directly, without a compound file.
TEST_P(TransportDate, FirstDateLineDecides) { EXPECT_EQ(msg::transport_date(GetParam().headers), GetParam().date); }

// The first line that reads as a date header decides. A later valid line does not rescue an
// invalid first one. A line whose fifth byte is not ':' is skipped, as is "date:" with nothing
// after it. Folded continuation lines are not joined, so "Tue," alone fails. GMT is written as Z.
const DateCase date_cases[] = {
    { "CapitalsWithoutSpace", "DATE:Tue, 1 Jul 2003 10:52:37 +0200\n", "2003-07-01T10:52:37+02:00" },
    { "LastLineWithoutLineFeed", "From: a\nDate: 1 Jul 2003 10:52:37 GMT", "2003-07-01T10:52:37Z" },
    { "FirstInvalidHidesLaterValid", "Date: not a date\r\nDate: 1 Jul 2003 10:52:37 GMT\r\n", std::nullopt },
    { "MultiByteCharacterAtFifthByteSkipped", "Date\xC3\xA9 1 Jul 2003 10:52:37 GMT\nDate: 2 Jul 2003 10:52:37 GMT\n",
        "2003-07-02T10:52:37Z" },
    { "ShortLineSkipped", "date:\ndate: 3 Jul 2003 10:52:37 GMT\n", "2003-07-03T10:52:37Z" },
    { "NoDateLine", "Subject: x\n", std::nullopt },
    { "FoldedValueNotJoined", "Date: Tue,\n 1 Jul 2003 10:52:37 GMT\n", std::nullopt },
};

INSTANTIATE_TEST_SUITE_P(Msg, TransportDate, testing::ValuesIn(date_cases),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

// Bodies ----------------------------------------------------------------------------------------

struct HtmlCase {
    const char* name;
    std::vector<Node> streams;
    std::optional<std::string> html;
};

void PrintTo(const HtmlCase& row, std::ostream* out) { *out << row.name; }

class Html : public testing::TestWithParam<HtmlCase> { };

TEST_P(Html, IsReadFromTheBinaryStreamFirst)
{
    const Bytes bytes = compound_file(GetParam().streams);
    const auto file = open(bytes);
    ASSERT_TRUE(file);
    // html_body reads the binary 0x1013 stream first and falls back to the text property of that
    // id.
    EXPECT_EQ(msg::html_body(*file), GetParam().html);
}

// Exactly one trailing zero byte is dropped, and a second one stays in the text. Bytes map to code
// points one to one, so 0xE9 becomes C3 A9 and 0x93 becomes C2 93. An empty binary stream gives ""
// rather than nothing.
const HtmlCase html_cases[] = {
    { "OneTrailingZeroDropped", { property(0x1013, binary_type, raw(std::string("<p>x</p>\0", 9))) }, "<p>x</p>" },
    { "SecondTrailingZeroKept", { property(0x1013, binary_type, raw(std::string("<p>x</p>\0\0", 10))) },
        std::string("<p>x</p>\0", 9) },
    { "Latin1", { property(0x1013, binary_type, raw("caf\xE9 \x93")) }, "caf\xC3\xA9 \xC2\x93" },
    { "EmptyStream", { property(0x1013, binary_type, {}) }, "" },
    { "TextPropertyOnlyWithoutBinary", { unicode(0x1013, "<b>t</b>") }, "<b>t</b>" },
    { "Absent", {}, std::nullopt },
};

INSTANTIATE_TEST_SUITE_P(Msg, Html, testing::ValuesIn(html_cases),
    [](const testing::TestParamInfo<HtmlCase>& info) { return info.param.name; });

TEST(Bodies, EmptyHtmlStreamDropsThePlainText)
{
    // A present HTML body, even an empty one, hides the plain text 0x1000 entirely.
    const auto email = msg::read(compound_file({ property(0x1013, binary_type, {}), unicode(0x1000, "plain") }));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.html, "");
    EXPECT_FALSE(email->page.text);
}

TEST(Bodies, PlainTextWithoutHtml)
{
    // Without any HTML the plain text is used and html stays absent.
    const auto email = msg::read(compound_file({ unicode(0x1000, "plain words") }));
    ASSERT_TRUE(email);
    EXPECT_FALSE(email->page.html);
    EXPECT_EQ(email->page.text, "plain words");
}

// Attachments -----------------------------------------------------------------------------------

Node attachment(int index, std::vector<Node> properties)
{
    // Uses the fixture's standard storage name for the given index, which is what the reader
    // recognises as an attachment.
    return storage(attachment_name(index), std::move(properties));
}
// Fills the attachment's data stream with size copies of one byte, so the size alone identifies
// the stream in the expectations.
Node data(std::size_t size, char fill = 'x') { return property(0x3701, binary_type, Bytes(size, fill)); }
Node html(std::string_view text) { return property(0x1013, binary_type, raw(text)); }

struct AttachmentCase {
    const char* name;
    std::vector<Node> streams;
    std::vector<email::AttachmentInfo> listed;
};

void PrintTo(const AttachmentCase& row, std::ostream* out) { *out << row.name; }

class Attachments : public testing::TestWithParam<AttachmentCase> { };

TEST_P(Attachments, AreListedOrInlined)
{
    // Each listed attachment must have a file at the same index with the listed size; inlined
    // images appear in neither list.
    const auto email = msg::read(compound_file(GetParam().streams));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.attachments, GetParam().listed);
    ASSERT_EQ(email->files.size(), email->page.attachments.size());
    for (std::size_t i = 0; i < email->files.size(); ++i)
        EXPECT_EQ(email->files[i].size(), email->page.attachments[i].size);
}

// The name comes from 0x3707, then 0x3704, else "Attachment N", where N counts listed attachments
// only. The type comes from 0x370E, else application/octet-stream. An attachment is inlined only
// when there is HTML, its lower-case image type matches and the HTML refers to its 0x3712 id with
// the angle brackets removed. Storages without 0x3701 data are skipped, and only storages with the
// exact attachment name count. A referenced image of 5,242,881 bytes is still left out of the
// list.
const AttachmentCase attachment_cases[] = {
    { "NamesFromLongNameThenShortName",
        { attachment(0, { data(3), unicode(0x3707, "long name.txt"), unicode(0x3704, "LONG~1.TXT") }),
            attachment(1, { data(4), unicode(0x3704, "SHORT.TXT"), unicode(0x370E, "text/plain") }) },
        { { "long name.txt", 3, "application/octet-stream" }, { "SHORT.TXT", 4, "text/plain" } } },
    { "UnnamedCountsOnlyListed",
        { html("<img src=\"cid:pic\">"),
            attachment(0, { data(5), unicode(0x370E, "image/png"), unicode(0x3712, "<pic>") }),
            attachment(1, { data(6) }) },
        { { "Attachment 1", 6, "application/octet-stream" } } },
    { "InlineNeedsTheReference",
        { html("<p>no image</p>"), attachment(0, { data(5), unicode(0x370E, "image/png"), unicode(0x3712, "<pic>") }) },
        { { "Attachment 1", 5, "image/png" } } },
    { "InlineNeedsLowerCaseImageType",
        { html("<img src=\"cid:pic\">"),
            attachment(0, { data(5), unicode(0x370E, "IMAGE/PNG"), unicode(0x3712, "pic") }) },
        { { "Attachment 1", 5, "IMAGE/PNG" } } },
    { "InlineNeedsHtml",
        { unicode(0x1000, "see cid:pic"),
            attachment(0, { data(5), unicode(0x370E, "image/png"), unicode(0x3712, "pic") }) },
        { { "Attachment 1", 5, "image/png" } } },
    { "StorageWithoutDataSkipped",
        { attachment(0, { unicode(0x3707, "first") }), attachment(1, { data(1), unicode(0x3707, "second") }),
            attachment(2, { data(2), unicode(0x3707, "third") }) },
        { { "second", 1, "application/octet-stream" }, { "third", 2, "application/octet-stream" } } },
    { "OnlyExactlyNamedStoragesAreAttachments",
        { storage("__ATTACH_version1.0_#00000000", { data(1) }), stream("__attach_version1.0_#00000001", raw("x")),
            storage("__recip_version1.0_#00000000", { data(1) }) },
        {} },
    { "HugeReferencedImageIsStillInline",
        { html("<img src=\"cid:big\">"),
            attachment(0, { data(5'242'881), unicode(0x370E, "image/jpeg"), unicode(0x3712, "big") }) },
        {} },
};

INSTANTIATE_TEST_SUITE_P(Msg, Attachments, testing::ValuesIn(attachment_cases),
    [](const testing::TestParamInfo<AttachmentCase>& info) { return info.param.name; });

TEST(InlineImages, SmallImageIsEmbedded)
{
    // The content id "<pic@x>" loses its brackets to match cid:pic@x, and "abc" is embedded as the
    // base64 data URI YWJj.
    const auto email = msg::read(compound_file({ html("<p><img src=\"cid:pic@x\"></p>"),
        attachment(0,
            { property(0x3701, binary_type, raw("abc")), unicode(0x370E, "image/png"),
                unicode(0x3712, "<pic@x>") }) }));
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->page.attachments.empty());
    ASSERT_TRUE(email->page.html);
    EXPECT_NE(email->page.html->find("data:image/png;base64,YWJj"), std::string::npos) << *email->page.html;
}

TEST(InlineImages, OversizedImageKeepsItsReference)
{
    // This image is one byte over 5 MiB. It is neither listed nor embedded, and the HTML keeps its
    // cid: reference unchanged.
    const auto email = msg::read(compound_file({ html("<img src=\"cid:big\">"),
        attachment(0, { data(5'242'881), unicode(0x370E, "image/jpeg"), unicode(0x3712, "big") }) }));
    ASSERT_TRUE(email);
    ASSERT_TRUE(email->page.html);
    EXPECT_NE(email->page.html->find("cid:big"), std::string::npos);
}

} // namespace
