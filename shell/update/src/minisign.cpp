// minisign signatures over downloaded bytes, checked with libsodium.
//
// Formats: a public key is base64("Ed" || key id[8] || Ed25519 key[32]); a signature line is
// base64(algorithm[2] || key id[8] || signature[64]) with "Ed" (over the data) or "ED" (over
// BLAKE2b-512 of the data); the global signature is Ed25519 over signature[64] followed by the
// trusted comment's text, so the comment cannot be changed without the key.

#include "shell/update.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shell::update {

namespace {

    // Parses minisign public keys and signature files into fixed-size byte arrays and checks them
    // with libsodium's Ed25519. parse_public_key and parse_signature check only form.
    // verify_comment checks the key id and the global signature over the trusted comment; verify
    // runs it first and then checks the data, directly for the legacy kind or through a
    // BLAKE2b-512 digest for the prehashed kind. verify_text chains both parsers and verify, and
    // libsodium is started once, on first use, through sodium_ready.
    constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
    constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
    // A signature file is four short lines; the signing tool allows comments up to 8 KiB.
    constexpr std::size_t MAX_SIGNATURE_TEXT = 16 * 1024;
    // Bounds the key text the same way, before it is split into lines.
    constexpr std::size_t MAX_KEY_TEXT = 4 * 1024;

    // The lines of a text, each without its LF or CRLF end. Trailing empty lines are dropped.
    std::vector<std::string_view> lines_of(std::string_view text)
    {
        // Example: "a\r\nb\n\n" gives "a" and "b". An empty line in the middle, as in "a\n\nb", is
        // kept, so a signature with a blank line inside fails the four-line count.
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            // Skips past the LF itself, so the next line starts after it.
            text.remove_prefix(end + 1);
        }
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    std::string_view trimmed(std::string_view text)
    {
        // Strips spaces, tabs, CRs and LFs from both ends only; inner whitespace is left in place.
        const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Exactly `N` bytes from standard base64 with padding; anything else is refused.
    template <std::size_t N> Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text, const char* what)
    {
        std::array<std::uint8_t, N> out {};
        std::size_t length = 0;
        const char* end = nullptr;
        // Decoding into exactly N bytes makes a longer payload fail inside libsodium, and length
        // != N catches a shorter one. Because an end pointer is passed, libsodium stops at the
        // first character it cannot use instead of failing, so end must reach the text's end or
        // trailing bytes would pass. No characters are set to be ignored, so inner spaces fail
        // too.
        if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                sodium_base64_VARIANT_ORIGINAL)
                != 0
            || length != N || end != text.data() + text.size())
            return Error { std::string(what) + " is not valid base64 of the expected length" };
        return out;
    }

    std::string hex_id(const std::array<std::uint8_t, 8>& id)
    {
        // minisign prints key ids as the little-endian number they are stored as.
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;
        // Walks the bytes from last to first, so an id stored as 01 02 03 04 05 06 07 08 prints as
        // "0807060504030201", upper case.
        for (std::size_t i = id.size(); i-- > 0;) {
            text += digits[id[i] >> 4];
            text += digits[id[i] & 0xf];
        }
        return text;
    }

    bool sodium_ready()
    {
        // sodium_init gives 0, or 1 if already started, and -1 on failure; as a function-local
        // static it runs once, even with several threads.
        static const bool ready = sodium_init() >= 0;
        return ready;
    }

} // namespace

Result<PublicKey> parse_public_key(std::string_view text)
{
    // A key text that is only whitespace gets its own message, checked before the size limit.
    if (trimmed(text).empty())
        return Error { "no update signing key is configured, so updates are refused" };
    if (text.size() > MAX_KEY_TEXT)
        return Error { "the update signing key is too long" };
    auto lines = lines_of(text);
    // Blank lines before the key are dropped here; trailing ones were already dropped by lines_of.
    while (!lines.empty() && trimmed(lines.front()).empty())
        lines.erase(lines.begin());
    std::string_view line;
    // Accepts either the key line alone, or a two-line public key file whose first line is an
    // untrusted comment.
    if (lines.size() == 1)
        line = lines[0];
    else if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX))
        line = lines[1];
    else
        return Error { "the update signing key is neither a key line nor a public key file" };

    // The 42 bytes are two algorithm letters, an eight-byte key id and a 32-byte key, which the
    // copies below take from offsets 2 and 10.
    auto bytes = decode_exact<42>(trimmed(line), "the update signing key");
    if (!bytes)
        return bytes.error();
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Error { "the update signing key is not an Ed25519 key" };
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Result<Signature> parse_signature(std::string_view text)
{
    if (text.size() > MAX_SIGNATURE_TEXT)
        return Error { "the signature is too long" };
    const auto lines = lines_of(text);
    // Exactly four lines: untrusted comment, signature line, trusted comment and global signature.
    if (lines.size() != 4)
        return Error { "the signature does not have four lines" };
    if (!lines[0].starts_with(UNTRUSTED_PREFIX))
        return Error { "the signature's first line is not an untrusted comment" };
    if (!lines[2].starts_with(TRUSTED_PREFIX))
        return Error { "the signature's third line is not a trusted comment" };

    // These lines are not trimmed; lines_of removed only a CR, so a trailing space makes
    // decode_exact refuse the line.
    auto signature_line = decode_exact<74>(lines[1], "the signature line");
    if (!signature_line)
        return signature_line.error();
    auto global = decode_exact<64>(lines[3], "the signature's global signature line");
    if (!global)
        return global.error();

    Signature signature;
    const auto& bytes = *signature_line;
    // Only the case of the second letter tells the kinds apart: "Ed" signs the data itself and
    // "ED" signs its BLAKE2b-512 digest.
    if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.algorithm = Signature::Algorithm::Legacy;
    else if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.algorithm = Signature::Algorithm::Prehashed;
    else
        return Error { "the signature uses an unknown algorithm" };
    std::copy_n(bytes.begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, signature.signature.size(), signature.signature.begin());
    // The text after the prefix is kept byte for byte, since the global signature covers exactly
    // these bytes.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    signature.global_signature = *global;
    return signature;
}

Result<void> verify_comment(const PublicKey& key, const Signature& signature)
{
    if (!sodium_ready())
        return Error { "the signature library could not start" };
    // The key ids are compared first, so a file signed with another key gets a message that names
    // both ids rather than a bare mismatch.
    if (signature.key_id != key.key_id)
        return Error { "the update is signed by another key (key id " + hex_id(signature.key_id) + ", expected "
            + hex_id(key.key_id) + ")" };
    // The message under the global signature: the 64 signature bytes, then the trusted comment's
    // text.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data())
        != 0)
        return Error { "the update signature's trusted comment does not match its signature" };
    return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, ByteSpan data, LegacySignatures legacy)
{
    // The comment is verified even when the data would match, so a changed trusted comment fails
    // the whole check.
    if (auto comment = verify_comment(key, signature); !comment)
        return comment.error();

    int checked = -1;
    if (signature.algorithm == Signature::Algorithm::Legacy) {
        // Under Refuse, a legacy signature fails before any cryptographic check is made.
        if (legacy == LegacySignatures::Refuse)
            return Error { "the update's signature is of the legacy kind, which is not accepted" };
        checked = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    } else {
        // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 output, and the hash is
        // computed without a key.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    }
    // libsodium returns 0 only on a match, so any other value means the contents differ.
    if (checked != 0)
        return Error { "the update's signature does not match its contents" };
    return {};
}

Result<void> verify_text(std::string_view public_key_text, std::string_view signature_text, ByteSpan data)
{
    auto key = parse_public_key(public_key_text);
    if (!key)
        return key.error();
    auto signature = parse_signature(signature_text);
    if (!signature)
        return Error { "the update's signature is malformed: " + signature.error().message };
    // The LegacySignatures argument is left to verify's declared default.
    return verify(*key, *signature, data);
}

} // namespace shell::update
