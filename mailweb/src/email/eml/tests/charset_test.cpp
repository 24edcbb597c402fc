/*
 * Runs the charset conversions against named rows of bytes. decode_text takes the bytes and a
 * charset label and must give the expected UTF-8, utf16_to_utf8 is checked on little-endian input,
 * and latin1_to_utf8 is checked on one pair of bytes. PrintTo and the name generators make each
 * row's name both the test suffix and the label in failure messages.
 */
#include "email/eml/charset.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

// Copies every char of the view, so rows built with an explicit length keep their zero bytes,
// which a conversion from a C string would cut off.
std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

// One decode_text row. The name must be unique in the table and made only of letters, digits and
// underscores, because gtest uses it as the test name.
struct CharsetCase {
    const char* name;
    std::string input;
    const char* charset;
    std::string expected;
};

// Test names and failure messages show the row's name.
void PrintTo(const CharsetCase& row, std::ostream* out) { *out << row.name; }

class DecodeText : public testing::TestWithParam<CharsetCase> { };

TEST_P(DecodeText, ConvertsToUtf8)
{
    const CharsetCase& c = GetParam();
    EXPECT_EQ(email::decode_text(bytes(c.input), c.charset), c.expected);
}

// Rows with an empty, unknown or plain-ASCII label cover the fallbacks. The two UTF-16 rows give
// their length explicitly because their input holds zero bytes.
const CharsetCase charset_cases[] = {
    // valid text in common labels
    { "Utf8", "caf\xC3\xA9", "utf-8", "caf\xC3\xA9" },
    { "Utf8LabelInCapitalsAndQuotes", "caf\xC3\xA9", " \"UTF-8\" ", "caf\xC3\xA9" },
    { "Latin1ReadAsWindows1252", "caf\xE9 \x80 \x93quoted\x94", "iso-8859-1",
        "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D" },
    { "Windows1252UndefinedByteIsC1Control", "\x81", "windows-1252", "\xC2\x81" },
    { "Koi8rThroughIconv", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82" },
    { "ShiftJisAsWindows31j", "\x82\xA0", "shift_jis", "\xE3\x81\x82" },
    { "Gb2312AsGb18030", "\xC4\xE3\xBA\xC3", "gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD" },
    { "Utf16WithBigEndianMark", std::string("\xFE\xFF\x00\x41", 4), "utf-16", "A" },
    { "Utf16WithoutMarkIsLittleEndian", std::string("\x41\x00", 2), "utf-16", "A" },
    // invalid sequences become U+FFFD
    { "InvalidUtf8",
        "a\xFF"
        "b",
        "utf-8",
        "a\xEF\xBF\xBD"
        "b" },
    { "InvalidShiftJis", "a\x82 b", "shift_jis", "a\xEF\xBF\xBD b" },
    { "TruncatedShiftJisAtEnd", "a\x82", "shift_jis", "a\xEF\xBF\xBD" },
    // fallbacks
    { "NoLabelValidUtf8", "caf\xC3\xA9", "", "caf\xC3\xA9" },
    { "NoLabelInvalidUtf8IsWindows1252", "caf\xE9", "", "caf\xC3\xA9" },
    { "UnknownLabelValidUtf8", "caf\xC3\xA9", "x-no-such-charset", "caf\xC3\xA9" },
    { "UnknownLabelOtherBytes", "caf\xE9", "x-no-such-charset", "caf\xC3\xA9" },
    { "AsciiLabelHoldingUtf8", "caf\xC3\xA9", "us-ascii", "caf\xC3\xA9" },
    { "AsciiLabelHoldingLatin1", "caf\xE9", "us-ascii", "caf\xC3\xA9" },
    { "IconvOptionsInLabelIgnored", "caf\xE9", "utf-8//TRANSLIT", "caf\xC3\xA9" },
    { "EmptyInput", "", "koi8-r", "" },
};

INSTANTIATE_TEST_SUITE_P(Charsets, DecodeText, testing::ValuesIn(charset_cases),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

struct Utf16Case {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const Utf16Case& row, std::ostream* out) { *out << row.name; }

class Utf16LittleEndian : public testing::TestWithParam<Utf16Case> { };

TEST_P(Utf16LittleEndian, Decodes)
{
    // The false argument is the byte-order choice; every row below is written little-endian, low
    // byte first.
    EXPECT_EQ(email::utf16_to_utf8(bytes(GetParam().input), false), GetParam().expected);
}

// Each input is a std::string with an explicit length because the units contain zero bytes. An odd
// trailing byte and unpaired surrogates are the edge cases here.
const Utf16Case utf16_cases[] = {
    { "Ascii", std::string("H\0i\0", 4), "Hi" },
    { "SurrogatePair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80" },
    { "OddLastByteIgnored", std::string("H\0i", 3), "H" },
    { "LoneHighSurrogateThenLetter",
        std::string("\x3D\xD8"
                    "A\0",
            4),
        "\xEF\xBF\xBD"
        "A" },
    { "LoneLowSurrogate", std::string("\x00\xDE", 2), "\xEF\xBF\xBD" },
    { "HighSurrogateAtEnd", std::string("A\0\x3D\xD8", 4), "A\xEF\xBF\xBD" },
    { "ZeroUnitsKept", std::string("A\0\0\0", 4), std::string("A\0", 2) },
};

INSTANTIATE_TEST_SUITE_P(Texts, Utf16LittleEndian, testing::ValuesIn(utf16_cases),
    [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

TEST(Latin1, MapsEveryByteToItsCodePoint) { EXPECT_EQ(email::latin1_to_utf8(bytes("\xE9\x80")), "\xC3\xA9\xC2\x80"); }

} // namespace
