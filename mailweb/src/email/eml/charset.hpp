#pragma once

// Text of email bodies and Outlook properties as UTF-8. Every decoder here is total: invalid
// input becomes U+FFFD, never an error, so a damaged message still shows what it can.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace email {

// The bytes of a text body in the character set named by a Content-Type charset label.
// An absent or unknown label reads UTF-8 when the bytes are valid UTF-8, else Windows-1252.
// Latin-1 and ASCII labels read as Windows-1252, as browsers do (WHATWG Encoding, section 4.2).
std::string decode_text(std::span<const std::uint8_t> bytes, std::string_view charset);

std::string windows_1252_to_utf8(std::span<const std::uint8_t> bytes);

// True ISO-8859-1: every byte is the code point of the same value, 0x80-0x9F included.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-16 code units, two bytes each; a last odd byte is ignored and a surrogate that is not
// part of a valid pair becomes U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, bool big_endian);

} // namespace email
