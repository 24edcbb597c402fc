/*
 * Tests the UTF-8 text helpers. `clip` shortens by scalar value, not by byte. `utf8_lossy`
 * replaces invalid input one maximal subpart at a time, and `decode_utf8` reports how many bytes
 * each character or bad subpart spans. The file also covers validation, Unicode blankness and
 * comparison that folds only ASCII case.
 */
#include "velnor/text.hpp"

#include <gtest/gtest.h>

using velnor::clip;
using velnor::utf8_lossy;

TEST(Clip, CountsScalarValuesNotBytes)
{
    const std::string a4001(4001, 'a');
    // With 4001 characters and a limit of 4000, the first 4000 are kept and a three-byte marker is
    // appended; at exactly 4000 the text is returned unchanged.
    EXPECT_EQ(clip(a4001, 4000), std::string(4000, 'a') + "\xE2\x80\xA6");
    const std::string a4000(4000, 'a');
    EXPECT_EQ(clip(a4000, 4000), a4000);
    std::string wide;
    for (int i = 0; i < 3000; ++i)
        wide += "\xF0\x9F\x98\x80"; // four bytes each
    // This is 12000 bytes but only 3000 scalar values, which is under the limit of 4000, so
    // nothing is cut. Counting bytes would have clipped it.
    EXPECT_EQ(clip(wide, 4000), wide);
    // Three two-byte characters with a limit of 2 keep the first two and add the marker.
    EXPECT_EQ(clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(clip("", 0), "");
    // A limit of 0 on non-empty text leaves only the marker.
    EXPECT_EQ(clip("x", 0), "\xE2\x80\xA6");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The number of replacements follows the maximal subparts. "\xE2\x82" is one truncated prefix
    // and gets one replacement. Overlong, surrogate and beyond-range lead bytes start no valid
    // prefix, so each of their bytes is replaced on its own.
    const Case cases[] = {
        { "valid", "caf\xC3\xA9", "caf\xC3\xA9" },
        { "lone continuation", "a\x80z", "a" + r + "z" },
        { "truncated three-byte", "\xE2\x82", r },
        { "overlong", "\xC0\xAF", r + r },
        { "surrogate", "\xED\xA0\x80", r + r + r },
        { "past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r },
        { "latin-1 byte", "\xE9t\xE9", r + "t" + r },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

TEST(IsValidUtf8, FindsABadByteWhereverItStandsInALongAsciiRun)
{
    // Runs of ASCII are read a word at a time; a bad or good sequence may start on any byte.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'a');
        EXPECT_TRUE(velnor::is_valid_utf8(text.insert(at, "\xC3\xA9"))) << at;
        text = std::string(20, 'a');
        EXPECT_FALSE(velnor::is_valid_utf8(text.insert(at, "\x80"))) << at;
        text = std::string(20, 'a');
        // The lead byte is always followed by an 'a', never by a continuation byte, so the
        // sequence is invalid at every offset.
        EXPECT_FALSE(velnor::is_valid_utf8(text.insert(at, "\xC3"))) << at;
    }
    EXPECT_TRUE(velnor::is_valid_utf8(""));
}

TEST(IsBlank, OnlyUnicodeWhiteSpaceIsBlank)
{
    struct Case {
        const char* name;
        std::string text;
        bool blank;
    };
    // Blankness is judged by code point, so a zero width space or byte order mark is not blank,
    // and neither is any invalid byte.
    const Case cases[] = {
        { "empty", "", true },
        { "ascii white space", " \t\r\n\f\v", true },
        { "ideographic space", "\xE3\x80\x80\xE3\x80\x80", true },
        { "no-break spaces", "\xC2\xA0\xE2\x80\xAF", true },
        { "next line, en quad to hair space, line and paragraph separators",
            "\xC2\x85\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", true },
        { "ogham and medium mathematical spaces", "\xE1\x9A\x80\xE2\x81\x9F", true },
        // Look blank, yet are no white space.
        { "zero width space", "\xE2\x80\x8B", false },
        { "byte order mark", "\xEF\xBB\xBF", false },
        { "nul", std::string(1, '\0'), false },
        { "a word between spaces", "\xE3\x80\x80 a ", false },
        { "invalid byte", " \xA0 ", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(velnor::is_blank(c.text), c.blank) << c.name;
}

TEST(EqualIgnoringAsciiCase, OnlyAsciiLettersFold)
{
    EXPECT_TRUE(velnor::equal_ignoring_ascii_case("IO.Velnor.MAIL.desktop", "io.velnor.mail.desktop"));
    EXPECT_FALSE(velnor::equal_ignoring_ascii_case("io.velnor.mail.desktop2", "io.velnor.mail.desktop"));
    // Neither string is ASCII, so their differing bytes are compared as they stand and never
    // folded.
    EXPECT_FALSE(velnor::equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(velnor::equal_ignoring_ascii_case("", ""));
}

TEST(DecodeUtf8, ValidCharactersAndTheOneRuleForBadBytes)
{
    struct Case {
        std::string in;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    // `length` counts the bytes consumed. A truncated prefix is consumed whole, as "\xE2\x82"
    // gives 2 even when followed by 'z'. A byte that starts no valid prefix, as in the surrogate
    // or overlong cases, consumes 1.
    const Case cases[] = {
        { "a", U'a', 1, true }, { "\xC3\xA9z", U'\u00E9', 2, true }, { "\xE3\x80\x80", U'\u3000', 3, true },
        { "\xF0\x9F\x98\x80", U'\U0001F600', 4, true }, { "\x80z", U'\uFFFD', 1, false }, // lone continuation
        { "\xC0\xA0", U'\uFFFD', 1, false }, // overlong space is no space
        { "\xE2\x82", U'\uFFFD', 2, false }, // cut short: the maximal subpart
        { "\xE2\x82z", U'\uFFFD', 2, false }, { "\xED\xA0\x80", U'\uFFFD', 1, false }, // surrogate
        { "\xF4\x90\x80\x80", U'\uFFFD', 1, false }, // past U+10FFFF
    };
    for (const auto& c : cases) {
        const velnor::Character got = velnor::decode_utf8(c.in);
        EXPECT_EQ(got.code_point, c.code_point) << c.in;
        EXPECT_EQ(got.length, c.length) << c.in;
        EXPECT_EQ(got.valid, c.valid) << c.in;
    }
}
