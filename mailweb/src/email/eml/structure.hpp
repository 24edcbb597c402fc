#pragma once

// The parts of a parsed message in one list, and the HTML-body, text-body and attachment
// lists chosen from them by the body-structure algorithm of RFC 8621 section 4.1.4.

#include "email/eml/gmime_support.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace email::mime {

enum class BodyKind { Text, Html, Binary, Message, Multipart };

struct Part {
    GMimeObject* object = nullptr; // borrowed from the parsed message
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
    BodyKind kind = BodyKind::Binary;
    // The effective media type in lower case, as the algorithm compares it (GMime's default
    // when the part has no Content-Type).
    std::string type;
    bool attachment_disposition = false;
    // RFC 8621 "name": a non-empty filename or name parameter.
    bool named = false;
};

struct Structure {
    // Every part of the message in depth-first order. Attached messages are single parts:
    // their own parts are not listed.
    std::vector<Part> parts;
    std::vector<std::size_t> html_body;
    std::vector<std::size_t> text_body;
    std::vector<std::size_t> attachments;
};

Structure body_structure(GMimeMessage* message);

// The first parameter of that name (ASCII case-insensitive), or null.
const char* first_parameter(GMimeParamList* parameters, const char* name);

// The first parameter of that name of the part's last Content-Type field, decoded (RFC 2231,
// RFC 2047); nothing when the part has no Content-Type field or no such parameter.
std::optional<std::string> content_type_parameter(GMimeObject* object, const char* name);

} // namespace email::mime
