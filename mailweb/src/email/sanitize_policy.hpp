#pragma once

// What the viewer keeps of a message's markup: which elements, which attributes on them,
// and which URL schemes.

#include <gumbo.h>

#include <cstdint>
#include <string_view>

namespace email::detail {

// The attribute names the policy knows, one bit each.
enum class Attribute : std::uint8_t {
    Align,
    Alt,
    Background,
    Bgcolor,
    Border,
    Cellpadding,
    Cellspacing,
    Char,
    Charoff,
    Cite,
    Class,
    Color,
    Colspan,
    Datetime,
    Dir,
    Face,
    Headers,
    Height,
    Href,
    Hreflang,
    Id,
    Lang,
    Rowspan,
    Scope,
    Size,
    Span,
    Src,
    Start,
    Style,
    Summary,
    Title,
    Valign,
    Width,
    Unknown,
};

Attribute attribute_from_name(std::string_view name);

// The attributes `tag` may keep, as a bit set over Attribute; 0 when the element itself is
// not allowed.
std::uint64_t allowed_attributes(GumboTag tag);

inline bool is_allowed(std::uint64_t allowed, Attribute attribute)
{
    return attribute != Attribute::Unknown && (allowed >> static_cast<unsigned>(attribute)) & 1;
}

// Attributes whose value is a URL and must use an allowed scheme.
bool is_url_attribute(Attribute attribute);

// False when `url` names a scheme outside the allowed list. A URL without a scheme is
// relative and passes.
bool has_allowed_scheme(std::string_view url);

// HTML elements with no content and no end tag.
bool is_void(GumboTag tag);

} // namespace email::detail
