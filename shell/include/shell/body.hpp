#pragma once

// Decoding a page call's body: the bytes a page posted to the bridge, turned into the Body the
// application reads. Pages are untrusted, so every bound here is a hard refusal.

#include "shell/types.hpp"

#include <cstddef>
#include <string_view>

namespace shell {

// Page calls carry command arguments, never files: the largest is a notification's text or a
// line for the page log, a few kilobytes. One mebibyte leaves wide room for any of them while
// keeping what a hostile frame can make the main thread read and parse small.
inline constexpr std::size_t MAX_CALL_BODY = 1u << 20;

// Arguments are flat objects; no command reads a value nested more than two levels deep.
inline constexpr std::size_t MAX_CALL_DEPTH = 64;

// JSON text (`json` true) becomes a value, an empty text the empty object; anything else
// stays raw bytes. Object keys keep their order, a repeated key keeps its first place and its
// last value, and the time taken grows with the size of the text, whatever its key count.
// A body past MAX_CALL_BODY fails as too large, one that is not a value as invalid.
Result<Body> decode_call_body(std::string_view bytes, bool json);

// The HTTP status the bridge answers a failed call with: 413 for too large, 400 for what the
// page sent wrong, 500 for the rest.
int call_status(const Error& error);

// The reason phrase of an HTTP status code the bridge answers with ("Forbidden" for 403).
const char* reason_phrase(int status);

} // namespace shell
