/*
 * Tests email::embed_inline_images, which replaces "cid:" references in any text with data URLs
 * built from inline parts. The table covers which parts qualify: a lowercase "image/" type at any
 * size up to the limit, including empty. It also covers how an id is matched once angle brackets
 * are stripped from both ends, and that matches are case-sensitive, found everywhere, left to
 * right, with the first qualifying part for an id winning. The size tests check the per-image
 * limit and the cap on how much the body may grow.
 */
#include "email/html.hpp"

#include <gtest/gtest.h>

namespace {

const std::vector<std::uint8_t> abc { 'a', 'b', 'c' }; // "YWJj"
const std::vector<std::uint8_t> hello { 'h', 'e', 'l', 'l', 'o' }; // "aGVsbG8="

struct EmbedCase {
    const char* name;
    std::string html;
    std::vector<email::Inline> inlines;
    std::string expected;
};

class EmbedInlineImages : public testing::TestWithParam<EmbedCase> { };

TEST_P(EmbedInlineImages, Replaces)
{
    EXPECT_EQ(email::embed_inline_images(GetParam().html, GetParam().inlines), GetParam().expected);
}

// Matching is plain text, not URL boundaries. "cid:ab" contains "cid:a", so "b" is left after the
// data URL. In NoOverlap, the id "aacid:a" matches from the first "cid:" and consumes the second
// one, leaving only the trailing "a".
const EmbedCase embed_cases[] = {
    // Which candidates qualify.
    { "Png", "<img src=\"cid:a\">", { { "<a>", "image/png", abc } }, "<img src=\"data:image/png;base64,YWJj\">" },
    { "PaddedBase64", "cid:a", { { "a", "image/gif", hello } }, "data:image/gif;base64,aGVsbG8=" },
    { "EmptyImage", "cid:a", { { "a", "image/png", {} } }, "data:image/png;base64," },
    { "NotAnImage", "cid:a", { { "a", "application/pdf", abc } }, "cid:a" },
    { "TypeInCapitals", "cid:a", { { "a", "IMAGE/PNG", abc } }, "cid:a" },
    // The id loses every angle bracket at both ends, and only there.
    { "NestedBrackets", "cid:a", { { "<<a>>", "image/png", abc } }, "data:image/png;base64,YWJj" },
    { "OneSidedBracket", "cid:a", { { "a>", "image/png", abc } }, "data:image/png;base64,YWJj" },
    { "InnerBracketKept", "cid:a<b", { { "<a<b>", "image/png", abc } }, "data:image/png;base64,YWJj" },
    // Exact, case-sensitive matches, every one, left to right.
    { "EveryReference", "cid:a cid:a", { { "a", "image/png", abc } },
        "data:image/png;base64,YWJj data:image/png;base64,YWJj" },
    { "CaseSensitive", "CID:a cid:A", { { "a", "image/png", abc } }, "CID:a cid:A" },
    { "PrefixOfALongerId", "cid:ab", { { "a", "image/png", abc } }, "data:image/png;base64,YWJjb" },
    { "NoOverlap", "cid:aacid:aa", { { "aacid:a", "image/png", abc } }, "data:image/png;base64,YWJja" },
    // Earlier candidates win.
    { "SameIdTwice", "cid:a", { { "a", "image/png", abc }, { "<a>", "image/gif", hello } },
        "data:image/png;base64,YWJj" },
    { "SkippedCandidateLetsALaterOneIn", "cid:a", { { "a", "text/plain", abc }, { "a", "image/gif", hello } },
        "data:image/gif;base64,aGVsbG8=" },
};

INSTANTIATE_TEST_SUITE_P(Cases, EmbedInlineImages, testing::ValuesIn(embed_cases),
    [](const testing::TestParamInfo<EmbedCase>& info) { return info.param.name; });

TEST(EmbedInlineImagesSize, LimitIsInclusive)
{
    // At exactly max_inline_image_bytes the image is embedded. Its length is the prefix plus four
    // base64 characters per started group of three bytes, for example 4 for 3 bytes and 8 for 4.
    const std::vector<std::uint8_t> largest(email::max_inline_image_bytes, 0);
    const std::vector<std::uint8_t> too_large(email::max_inline_image_bytes + 1, 0);
    const std::string at_limit = email::embed_inline_images("cid:a", { { { "a", "image/png", largest } } });
    EXPECT_EQ(at_limit.size(), std::string("data:image/png;base64,").size() + 4 * ((largest.size() + 2) / 3));
    EXPECT_EQ(email::embed_inline_images("cid:a", { { { "a", "image/png", too_large } } }), "cid:a");
}

TEST(EmbedInlineImagesSize, ReferencesStayWhenTheBodyWouldOutgrowItsCap)
{
    // A 1 MiB image is 1398104 base64 characters. Thirty references would add about 42 MB and are
    // all left unreplaced, while two, about 2.8 MB, are replaced.
    const std::vector<std::uint8_t> image(1u << 20, 0);
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "<img src=\"cid:a\">";
    EXPECT_EQ(email::embed_inline_images(many, { { { "a", "image/png", image } } }), many);
    const std::string few = "<img src=\"cid:a\"><img src=\"cid:a\">";
    EXPECT_NE(email::embed_inline_images(few, { { { "a", "image/png", image } } }), few);
}

} // namespace
