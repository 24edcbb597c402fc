#pragma once

// Percent-encoding, once for every layer: addresses, form bodies and the bridge's command names
// read their escapes here, and every escape written uses the one table of hex digits.

#include <optional>
#include <string>
#include <string_view>

namespace velnor {

// The value of one hex digit (either case), or -1 when `c` is none.
int hex_value(char c);

// `byte` as "%XY" with upper-case digits, appended to `out`.
void append_percent_encoded(std::string& out, unsigned char byte);

// Every "%XY" (two hex digits) replaced by its byte. A "%" not followed by two hex digits stays
// as it is, as addresses in the wild are read.
std::string percent_decode(std::string_view text);

// The same, for texts where a stray "%" means the text is not what it claims to be: none then.
std::optional<std::string> percent_decode_strict(std::string_view text);

} // namespace velnor
