// minisign verification over every case of the shared corpus, and the parsers' refusals.

#include "shell/update.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace {

namespace update = shell::update;
using Bytes = std::vector<std::uint8_t>;

// The corpus folder comes from the build definition; the trailing slash lets file names be
// appended directly.
const std::string CORPUS = VELNOR_CORPUS_DIR "/minisign/";

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_hex(const Bytes& bytes)
{
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    std::string hex(digest.size() * 2, '\0');
    // The size passed includes one more byte for the NUL that sodium_bin2hex writes, which lands
    // in the string's own terminator slot, so the result has 64 visible characters.
    sodium_bin2hex(hex.data(), hex.size() + 1, digest.data(), digest.size());
    return hex;
}

// The message a case signs. Some cases give it inline; the others give only its length and
// hash, and are a published file or that file changed by one bit or one byte, which is found
// by trying each such change against the hash.
std::optional<Bytes> message_of(const nlohmann::json& test)
{
    // An inline message is used when present; only otherwise are the length and hash fields read.
    if (test["message_utf8"].is_string()) {
        const auto text = test["message_utf8"].get<std::string>();
        return Bytes(text.begin(), text.end());
    }
    const auto wanted = test["message_sha256"].get<std::string>();
    const auto length = test["message_len"].get<std::size_t>();
    // The candidate files are tried in this order, and the first match of any kind is returned.
    for (const char* name : { "generated/update-1.2.3.tar.gz", "generated/payload-300k.bin", "generated/empty.bin",
             "aead-minisign/message.txt" }) {
        auto base = read_file(CORPUS + name);
        if (base.size() == length && sha256_hex(base) == wanted)
            return base;
        // For a file one byte longer than wanted, only dropping its last byte is tried before the
        // next file.
        if (base.size() == length + 1) {
            base.pop_back();
            if (sha256_hex(base) == wanted)
                return base;
            continue;
        }
        // For a file one byte shorter, each of the 256 byte values is appended in turn.
        if (base.size() + 1 == length) {
            for (int extra = 0; extra < 256; ++extra) {
                auto grown = base;
                grown.push_back(static_cast<std::uint8_t>(extra));
                if (sha256_hex(grown) == wanted)
                    return grown;
            }
            continue;
        }
        // Single-bit flips are searched only in files of at most 4096 bytes, since each try hashes
        // the whole file; the 300k payload is never searched this way.
        if (base.size() == length && length <= 4096) {
            for (std::size_t bit = 0; bit < length * 8; ++bit) {
                auto flipped = base;
                // Bits are numbered byte by byte from the lowest, so bit 13 flips mask 0x20 in
                // byte 1.
                flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                if (sha256_hex(flipped) == wanted)
                    return flipped;
            }
        }
    }
    return std::nullopt;
}

nlohmann::json load_cases()
{
    std::ifstream in(CORPUS + "vectors.json");
    const auto document = nlohmann::json::parse(in, nullptr, false);
    // An unreadable or misshapen corpus gives an empty case list and so a suite with no tests;
    // CorpusLoads turns that into a failure.
    if (!document.is_object() || !document.contains("cases") || !document["cases"].is_array())
        return nlohmann::json::array();
    return document["cases"];
}

class MinisignCorpus : public testing::TestWithParam<nlohmann::json> { };

TEST_P(MinisignCorpus, VerdictMatches)
{
    const auto& test = GetParam();
    auto message = message_of(test);
    ASSERT_TRUE(message) << "the case's message could not be rebuilt";
    // Cases that require prehashing are verified with legacy signatures refused; all others accept
    // both forms.
    const auto legacy
        = test["prehash_required"].get<bool>() ? update::LegacySignatures::Refuse : update::LegacySignatures::Accept;

    // The first error from parsing the key, parsing the signature or verifying becomes the
    // verdict, so an invalid case passes whichever step refuses it.
    velnor::Result<void> verdict = [&]() -> velnor::Result<void> {
        auto key = update::parse_public_key(test["public_key"].get<std::string>());
        if (!key)
            return key.error();
        auto signature = update::parse_signature(test["signature"].get<std::string>());
        if (!signature)
            return signature.error();
        return update::verify(*key, *signature, *message, legacy);
    }();
    if (test["expect_valid"].get<bool>())
        EXPECT_TRUE(verdict.ok()) << verdict.error().message;
    else
        EXPECT_FALSE(verdict.ok());
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, MinisignCorpus, testing::ValuesIn(load_cases().get<std::vector<nlohmann::json>>()), [](const auto& info) {
        // Every character other than a letter or digit becomes an underscore, so id "key-2.bad"
        // runs as key_2_bad; the cast keeps std::isalnum defined for bytes above 127.
        auto name = info.param["id"].template get<std::string>();
        for (auto& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Minisign, CorpusLoads) { EXPECT_FALSE(load_cases().empty()) << "no cases in " << CORPUS << "vectors.json"; }

// The corpus files on disk agree with the inline cases: the published archive verifies under
// its signer's key in both forms, and not under the other signer's key.
TEST(Minisign, CorpusFilesVerify)
{
    const auto archive = read_file(CORPUS + "generated/update-1.2.3.tar.gz");
    const auto text = [](const std::string& name) {
        const auto bytes = read_file(CORPUS + name);
        return std::string(bytes.begin(), bytes.end());
    };
    const auto key = text("generated/signer.pub");
    EXPECT_TRUE(update::verify_text(key, text("generated/update-1.2.3.tar.gz.minisig"), archive).ok());
    // The legacy signature file over the same archive must verify under the same key as the
    // prehashed one.
    EXPECT_TRUE(update::verify_text(key, text("generated/update-1.2.3.tar.gz.legacy.minisig"), archive).ok());
    auto other = update::verify_text(
        text("generated/other-signer.pub"), text("generated/update-1.2.3.tar.gz.minisig"), archive);
    ASSERT_FALSE(other.ok());
    // The refusal must say that another key signed, not just fail.
    EXPECT_NE(other.error().message.find("another key"), std::string::npos) << other.error().message;
}

TEST(Minisign, EmptyKeyRefusesUpdates)
{
    // Keys made only of spaces and line breaks count as no key, and verification refuses before it
    // looks at the signature or data.
    for (const char* empty : { "", "\n", "  \r\n" }) {
        auto refused = update::verify_text(empty, "", {});
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message.find("updates are refused"), std::string::npos);
    }
}

TEST(Minisign, KeyLineMayBeSurroundedByBlankLines)
{
    auto key = update::parse_public_key("\n  RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3  \r\n\n");
    ASSERT_TRUE(key.ok()) << key.error().message;
}

class MalformedKey : public testing::TestWithParam<const char*> { };

TEST_P(MalformedKey, IsAnError) { EXPECT_FALSE(update::parse_public_key(GetParam()).ok()); }

INSTANTIATE_TEST_SUITE_P(Table, MalformedKey,
    testing::Values(
        // wrong length, wrong alphabet, wrong algorithm
        "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GF",
        "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3AA==",
        "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO!",
        "RUQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3",
        // a file form whose first line is not a comment, or with a third line
        "comment\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n",
        "untrusted comment: k\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\nmore\n"));

class MalformedSignature : public testing::TestWithParam<std::string> { };

TEST_P(MalformedSignature, IsAnError) { EXPECT_FALSE(update::parse_signature(GetParam()).ok()); }

// The second and fourth lines of a well-formed signature file, used as building blocks for the
// malformed variants below.
const std::string LINE2
    = "RUQb3klaB5JzvN5tRoQpCSAxCWR85lyVC+qY0i7my/R22peeonlnlWfIG33D3BojxvtppFG2uoamLLLNRLOoqc8gvW9C9agEEQY=";
const std::string LINE4 = "yn0dLQECAIVeUrcub/iulKdHZcOeC3xal3fPXteF3QhV8jiKZGyqe+Sk0xhKZ/0KFapqqY8gk/dpJ83D8cLNDQ==";

// Refused in turn: empty text, a lone comment line, three lines, five lines, a first line that is
// not an untrusted comment, the second line missing its first four characters, the fourth line cut
// to 80 characters, a space after the second line, and a whole file followed by 20000 blank lines.
INSTANTIATE_TEST_SUITE_P(Table, MalformedSignature,
    testing::Values(std::string(), std::string("untrusted comment: x\n"),
        "untrusted comment: x\n" + LINE2 + "\ntrusted comment: t\n",
        "untrusted comment: x\n" + LINE2 + "\ntrusted comment: t\n" + LINE4 + "\nfifth\n",
        "x\n" + LINE2 + "\ntrusted comment: t\n" + LINE4,
        "untrusted comment: x\n" + LINE2.substr(4) + "\ntrusted comment: t\n" + LINE4,
        "untrusted comment: x\n" + LINE2 + "\ntrusted comment: t\n" + LINE4.substr(0, 80),
        "untrusted comment: x\n" + LINE2 + " \ntrusted comment: t\n" + LINE4,
        "untrusted comment: x\n" + LINE2 + "\ntrusted comment: t\n" + LINE4 + std::string(20000, '\n')));

} // namespace
