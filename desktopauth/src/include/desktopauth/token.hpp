#pragma once

// Random tokens and the PKCE triple (RFC 7636, method S256) that protect one browser sign-in.
// Every text is URL-safe Base64 (RFC 4648 section 5) without padding, so it goes into a URL
// query value as it is.

#include "velnor/result.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace desktopauth {

// Fills `length` bytes (at most 256) with secure random bytes; 0 on success, as getentropy(3).
// Tests pass their own source to see the calls and to make them fail.
using EntropySource = std::function<int(void* buffer, std::size_t length)>;

// The system's entropy call.
int system_entropy(void* buffer, std::size_t length);

// A text of ceil(4n/3) characters from n random bytes, or "This computer could not make a
// secure sign in." when the entropy call fails.
velnor::Result<std::string> random_token(std::size_t bytes, const EntropySource& entropy = system_entropy);

// One flow's secrets. The verifier stays in the sign-in thread until the code is adopted; the
// challenge and the state go to the browser. Never stored in shared state, logged or shown.
struct Pkce {
    std::string verifier; // 32 random bytes, 43 characters
    std::string challenge; // SHA-256 of the verifier's ASCII bytes, 43 characters
    std::string state; // 24 random bytes, 32 characters

    // Fails with the text of the token that could not be made; nothing partial comes out.
    static velnor::Result<Pkce> create(const EntropySource& entropy = system_entropy);
};

} // namespace desktopauth
