/*
 * Checks the form-encoding helpers of url.hpp against tables of named cases. Each table runs
 * through a parameterised fixture that compares one call's result with the expected value and uses
 * the case name as the test name. form_decode is also checked on its own, and as the inverse of
 * form_encode.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct EncodeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class FormEncode : public testing::TestWithParam<EncodeCase> { };

TEST_P(FormEncode, Encodes) { EXPECT_EQ(url::form_encode(GetParam().input), GetParam().expected); }

// Escapes use upper-case hex, and '~' is escaped too. ControlAndNul builds its input with an
// explicit length so the NUL byte stays in the string instead of ending it.
INSTANTIATE_TEST_SUITE_P(Cases, FormEncode,
    testing::Values(
        // Bytes that stay as they are.
        EncodeCase { "Unreserved", "AZaz09*-._", "AZaz09*-._" },
        // Bytes that change.
        EncodeCase { "SpaceAsPlus", "a b", "a+b" },
        EncodeCase { "Delimiters", "?=:&+/#%~", "%3F%3D%3A%26%2B%2F%23%25%7E" },
        EncodeCase { "Utf8UpperCaseHex", "\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC" },
        EncodeCase { "ControlAndNul", std::string("\t\0", 2), "%09%00" },
        EncodeCase { "Mailto", "mailto:a@b.example?subject=Hi there", "mailto%3Aa%40b.example%3Fsubject%3DHi+there" }),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string input;
    Pairs expected;
};

class ParseForm : public testing::TestWithParam<DecodeCase> { };

TEST_P(ParseForm, Splits) { EXPECT_EQ(url::parse_form(GetParam().input), GetParam().expected); }

// parse_form skips empty pieces, gives a piece without '=' an empty value, and splits at the first
// '=' only. It reads '+' as space before decoding escapes, so '%2B' ends up as a literal '+'.
INSTANTIATE_TEST_SUITE_P(Cases, ParseForm,
    testing::Values(
        // Well-formed pairs.
        DecodeCase { "Empty", "", {} }, DecodeCase { "TwoPairs", "a=1&b=2", { { "a", "1" }, { "b", "2" } } },
        DecodeCase { "PercentOne", "download=%31", { { "download", "1" } } },
        DecodeCase { "PlusAsSpace", "q=a+b%2Bc", { { "q", "a b+c" } } },
        DecodeCase { "FirstEqualsSplits", "a=b=c", { { "a", "b=c" } } },
        DecodeCase { "EncodedName", "%64ownload=1", { { "download", "1" } } },
        // Pieces without a value, and empty pieces.
        DecodeCase { "NoEquals", "download", { { "download", "" } } },
        DecodeCase { "EmptyPiecesSkipped", "&&a=1&&", { { "a", "1" } } },
        DecodeCase { "EmptyName", "=x", { { "", "x" } } },
        // Malformed escapes stay; invalid UTF-8 becomes U+FFFD.
        DecodeCase { "MalformedEscape", "a=%zz%4", { { "a", "%zz%4" } } },
        DecodeCase { "InvalidUtf8", "a=%FF", { { "a", "\xEF\xBF\xBD" } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormDecode, KeepsBytesAndMalformedEscapes)
{
    // Unlike parse_form, form_decode keeps a byte that is not valid UTF-8 as it is, and leaves a
    // lone or short escape such as '%2' as written.
    EXPECT_EQ(url::form_decode("a+b%20c%2"), "a b c%2");
    EXPECT_EQ(url::form_decode("%FF%g1%"), "\xFF%g1%");
    EXPECT_EQ(url::form_decode(url::form_encode("x y?z=\xE2\x82\xAC")), "x y?z=\xE2\x82\xAC");
}

} // namespace
