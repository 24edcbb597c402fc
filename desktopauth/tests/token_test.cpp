#include "desktopauth/token.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using desktopauth::Pkce;
using desktopauth::random_token;

constexpr std::string_view no_randomness = "This computer could not make a secure sign in.";

bool is_token_text(std::string_view text)
{
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Records the size of every call and fills each chunk with its call's number, so a token shows
// which call made which bytes.
struct RecordingEntropy {
    std::vector<std::size_t> calls;
    std::size_t fail_on_call = SIZE_MAX;

    desktopauth::EntropySource source()
    {
        return [this](void* buffer, std::size_t length) {
            calls.push_back(length);
            if (calls.size() == fail_on_call)
                return -1;
            std::memset(buffer, static_cast<int>(calls.size()), length);
            return 0;
        };
    }
};

struct LengthCase {
    const char* name;
    std::size_t bytes;
    std::size_t characters;
    std::vector<std::size_t> calls;
};

void PrintTo(const LengthCase& row, std::ostream* out) { *out << row.name; }

class TokenLength : public testing::TestWithParam<LengthCase> { };

TEST_P(TokenLength, HasItsLengthAndChunks)
{
    RecordingEntropy entropy;
    auto token = random_token(GetParam().bytes, entropy.source());
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->size(), GetParam().characters);
    EXPECT_EQ(entropy.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenLength,
    testing::Values(
        // No bytes, no entropy call.
        LengthCase { "empty", 0, 0, {} },
        // Remainders of one and two bytes take two and three characters.
        LengthCase { "one", 1, 2, { 1 } }, LengthCase { "two", 2, 3, { 2 } }, LengthCase { "three", 3, 4, { 3 } },
        // The state and the verifier.
        LengthCase { "state", 24, 32, { 24 } }, LengthCase { "verifier", 32, 43, { 32 } },
        // The entropy call takes at most 256 bytes.
        LengthCase { "one_chunk", 256, 342, { 256 } }, LengthCase { "chunk_and_one", 257, 343, { 256, 1 } },
        LengthCase { "chunk_and_rest", 300, 400, { 256, 44 } }, LengthCase { "two_chunks", 512, 683, { 256, 256 } }),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(RandomToken, FillsFrontToBackAndEncodesUrlSafeWithoutPadding)
{
    RecordingEntropy entropy;
    auto token = random_token(257, entropy.source());
    ASSERT_TRUE(token.ok());
    // 256 bytes of 0x01 from the first call, then one 0x02 from the second.
    std::string expected;
    for (int i = 0; i < 85; ++i)
        expected += "AQEB";
    expected += "AQI";
    EXPECT_EQ(*token, expected);
}

TEST(RandomToken, SystemTokensUseOnlyTheUrlSafeAlphabet)
{
    for (std::size_t bytes : { 1u, 2u, 24u, 32u, 300u }) {
        auto token = random_token(bytes);
        ASSERT_TRUE(token.ok());
        EXPECT_TRUE(is_token_text(*token)) << *token;
        EXPECT_EQ(token->find_first_of("=+/"), std::string::npos) << *token;
    }
}

// Whichever chunk fails, the text is the same and no token comes out.
TEST(RandomToken, FailedEntropyCallGivesTheSentence)
{
    for (std::size_t failing_call : { 1u, 2u }) {
        RecordingEntropy entropy;
        entropy.fail_on_call = failing_call;
        auto token = random_token(300, entropy.source());
        ASSERT_FALSE(token.ok());
        EXPECT_EQ(token.error().message, no_randomness);
        EXPECT_EQ(entropy.calls.size(), failing_call) << "nothing is retried";
    }
}

TEST(Pkce, MatchesRfc7636AppendixB)
{
    std::ifstream file(VELNOR_CORPUS_DIR "/pkce/rfc7636-appendix-b.json");
    ASSERT_TRUE(file) << "missing corpus file pkce/rfc7636-appendix-b.json";
    auto pair = nlohmann::json::parse(file);
    auto octets = pair.at("random_octets").get<std::vector<std::uint8_t>>();
    ASSERT_EQ(octets.size(), 32u);

    // The first entropy call makes the verifier, the second the state.
    int call = 0;
    auto pkce = Pkce::create([&](void* buffer, std::size_t length) {
        if (call++ == 0) {
            EXPECT_EQ(length, octets.size());
            std::memcpy(buffer, octets.data(), octets.size());
        } else {
            std::memset(buffer, 0xff, length);
        }
        return 0;
    });
    ASSERT_TRUE(pkce.ok());
    EXPECT_EQ(pkce->verifier, pair.at("code_verifier").get<std::string>());
    EXPECT_EQ(pkce->challenge, pair.at("code_challenge").get<std::string>());
    EXPECT_EQ(pkce->state, "________________________________");
}

TEST(Pkce, SystemPkceHasItsLengthsAndDiffersEachTime)
{
    auto first = Pkce::create();
    auto second = Pkce::create();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    for (const Pkce* pkce : { &*first, &*second }) {
        EXPECT_EQ(pkce->verifier.size(), 43u);
        EXPECT_EQ(pkce->challenge.size(), 43u);
        EXPECT_EQ(pkce->state.size(), 32u);
        EXPECT_TRUE(is_token_text(pkce->verifier + pkce->challenge + pkce->state));
    }
    EXPECT_NE(first->verifier, second->verifier);
    EXPECT_NE(first->state, second->state);
}

// A failure at either token yields its text and no partial triple.
TEST(Pkce, FailedTokenGivesTheSentence)
{
    for (std::size_t failing_call : { 1u, 2u }) {
        RecordingEntropy entropy;
        entropy.fail_on_call = failing_call;
        auto pkce = Pkce::create(entropy.source());
        ASSERT_FALSE(pkce.ok());
        EXPECT_EQ(pkce.error().message, no_randomness);
        EXPECT_EQ(entropy.calls.size(), failing_call);
    }
}

} // namespace
