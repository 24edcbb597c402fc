#pragma once

// The MIME reader: the bytes of an Internet message file (.eml) to the email model.

#include "email/email.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace email {

// The message in `bytes`, or nothing when the MIME parser recognises no message there, or
// when the file exceeds the reader's bounds (size, parts, header fields; see limits.hpp).
std::optional<Email> read_eml(std::span<const std::uint8_t> bytes);

// The Date of the message in `bytes` (its last Date field) as RFC 3339 text, or nothing when
// there is no message or no valid date.
std::optional<std::string> message_date(std::span<const std::uint8_t> bytes);

} // namespace email
