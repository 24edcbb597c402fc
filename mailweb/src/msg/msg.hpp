#pragma once

// The Outlook reader: the bytes of an Outlook message file (.msg, a compound file laid out as
// [MS-OXMSG]) to the email model. Only variable-length properties of the root storage and of
// the attachment storages are read.

#include "email/email.hpp"
#include "msg/compound.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace msg {

// The bytes of the property stream "__substg1.0_" + id + type (eight upper-case hex digits)
// directly inside `storage` ("/" for the root). An empty stream is present, with no bytes.
std::optional<email::Bytes> stream(
    const CompoundFile& file, std::string_view storage, std::uint16_t id, std::uint16_t type);

// A text property: the UTF-16LE stream (type 0x001F), else the 8-bit stream (0x001E) read as
// UTF-8, without trailing U+0000; nothing when both are absent or the text is only white space.
std::optional<std::string> string(const CompoundFile& file, std::string_view storage, std::uint16_t id);

// The date of the first line of Outlook transport headers that starts with "date:" (ASCII
// case-insensitive), parsed by the MIME parser as a Date header; nothing when no line starts
// so or that line's date does not parse. Folded lines are not joined.
std::optional<std::string> transport_date(std::string_view headers);

// The HTML body: the binary stream 0x1013 without one trailing zero byte, as UTF-8 when it is
// valid UTF-8 and as ISO-8859-1 otherwise; only without that stream, the text property 0x1013.
std::optional<std::string> html_body(const CompoundFile& file);

// The message in `bytes`; nothing only when the bytes do not open as a compound file (or its
// directory exceeds the reader's bounds, see census.hpp).
std::optional<email::Email> read(std::span<const std::uint8_t> bytes);

} // namespace msg
