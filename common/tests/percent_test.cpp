/*
 * Tests the two percent decoders and the encoder. Both decoders turn valid escapes into bytes. On
 * a stray or malformed `%`, the lenient one keeps the text as it stands, while the strict one
 * returns nothing. The encoder's output for every byte must decode strictly back to the same
 * bytes.
 */
#include "velnor/percent.hpp"

#include <gtest/gtest.h>

TEST(PercentDecode, LenientKeepsStrayPercentStrictRefusesIt)
{
    struct Case {
        std::string in;
        std::string lenient;
        std::optional<std::string> strict;
    };
    // Hex digits are accepted in either case. In "%4g1" the escape "%4g" is not hex, so strict
    // decoding refuses it even though valid hex follows.
    const Case cases[] = {
        { "", "", "" },
        { "plain", "plain", "plain" },
        { "a%20b", "a b", "a b" },
        { "%e9%C3%a9", "\xE9\xC3\xA9", "\xE9\xC3\xA9" },
        { "%00", std::string(1, '\0'), std::string(1, '\0') },
        { "%2525", "%25", "%25" }, // decoded once only
        { "100%", "100%", std::nullopt },
        { "%4", "%4", std::nullopt },
        { "%zz", "%zz", std::nullopt },
        { "%4g1", "%4g1", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velnor::percent_decode(c.in), c.lenient) << c.in;
        EXPECT_EQ(velnor::percent_decode_strict(c.in), c.strict) << c.in;
    }
}

TEST(PercentEncode, UpperCaseDigitsAndRoundTrip)
{
    std::string out;
    // Each byte becomes three characters, so the 256 bytes yield 768. The checks read the first
    // three escapes and the last two.
    for (int byte = 0; byte < 256; ++byte)
        velnor::append_percent_encoded(out, static_cast<unsigned char>(byte));
    EXPECT_EQ(out.substr(0, 9), "%00%01%02");
    EXPECT_EQ(out.substr(out.size() - 6), "%FE%FF");
    // Decoding the whole encoded range strictly must give back all 256 bytes in order.
    const auto decoded = velnor::percent_decode_strict(out);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 256u);
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(static_cast<unsigned char>((*decoded)[static_cast<std::size_t>(byte)]), byte);
}
