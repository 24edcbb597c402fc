/*
 * Turns bytes from an entropy source into URL-safe Base64 tokens and builds one sign-in's PKCE
 * triple from two such tokens. random_token fills a buffer in calls of at most 256 bytes, encodes
 * it and wipes the raw bytes whether it succeeds or fails. Pkce::create makes the 32-byte verifier
 * first, hashes its text into the challenge, then makes the 24-byte state from the same source. A
 * failure of either entropy step returns only the error.
 */
#include "desktopauth/token.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <sodium.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace desktopauth {

namespace {

    constexpr std::string_view no_randomness_message = "This computer could not make a secure sign in.";

    // getentropy(3) refuses requests above this size.
    constexpr std::size_t entropy_chunk = 256;

    // RFC 4648 section 5 ("base64url"), without "=" padding. Neither this encoder nor SHA-256
    // needs sodium_init(): they keep no state and pick no CPU-specific code.
    std::string encode_token(std::span<const std::uint8_t> bytes)
    {
        // Zero bytes give the empty text, so random_token(0) succeeds with "".
        if (bytes.empty())
            return {};
        constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
        // The reported length leaves room for the NUL that sodium_bin2base64 writes, so resizing
        // at the first NUL keeps only the encoded characters, 43 for 32 bytes.
        std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
        text.resize(text.find('\0'));
        return text;
    }

} // namespace

int system_entropy(void* buffer, std::size_t length) { return ::getentropy(buffer, length); }

velnor::Result<std::string> random_token(std::size_t bytes, const EntropySource& entropy)
{
    std::vector<std::uint8_t> buffer(bytes, 0);
    // The entropy call is made in chunks: 600 bytes become calls of 256, 256 and 88.
    for (std::size_t offset = 0; offset < bytes;) {
        std::size_t chunk = std::min(entropy_chunk, bytes - offset);
        if (entropy(buffer.data() + offset, chunk) != 0) {
            // The bytes already drawn are wiped before the error, so no partial secret stays in
            // memory.
            sodium_memzero(buffer.data(), buffer.size());
            return velnor::Error { std::string(no_randomness_message) };
        }
        offset += chunk;
    }
    std::string token = encode_token(buffer);
    sodium_memzero(buffer.data(), buffer.size());
    return token;
}

velnor::Result<Pkce> Pkce::create(const EntropySource& entropy)
{
    auto verifier = random_token(32, entropy);
    if (!verifier)
        return verifier.error();

    // RFC 7636 section 4.2, S256: BASE64URL(SHA256(ASCII(code_verifier))).
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    // The hash covers the verifier's text characters, not the random bytes behind them, as S256
    // requires.
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier->data()), verifier->size());
    std::string challenge = encode_token(digest);

    auto state = random_token(24, entropy);
    if (!state)
        return state.error();

    return Pkce { std::move(*verifier), std::move(challenge), std::move(*state) };
}

} // namespace desktopauth
