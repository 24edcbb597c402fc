#pragma once

// The three steps `email::finish` runs on an HTML body: inline images embedded as data
// URLs, the markup cleaned for display in the viewer's sandboxed frame, and the test for
// references that would load something from the network.

#include "email/email.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace email {

// Past this size an HTML body is not parsed; it is shown as escaped text instead. It also
// caps how far embedding inline images may grow a body.
inline constexpr std::size_t max_html_bytes = 32u << 20;

// Images larger than this stay as "cid:" references.
inline constexpr std::size_t max_inline_image_bytes = 5u << 20;

// Kept elements nested deeper than this are unwrapped: their content stays, their tags go.
// Browser engines flatten deeper trees anyway (WebKit at 512).
inline constexpr std::size_t max_element_depth = 256;

// The id of a Content-ID: every "<" and ">" removed from both ends. The readers decide which
// parts the HTML references with the same rule that embedding uses.
std::string_view strip_angle_brackets(std::string_view content_id);

// Replaces every "cid:" reference of each qualifying image with its data URL, candidates in
// list order, matches left to right without overlap.
std::string embed_inline_images(std::string html, std::span<const Inline> inlines);

// Parses `html` as a fragment in a `div` context and writes back only what the display
// policy allows. Never fails: input the parser cannot handle within its bounds comes back
// as escaped text in a `pre` block.
std::string sanitize(std::string_view html);

// True when the cleaned HTML names an http:, https: or protocol-relative address after
// "src=", "background=", "url(" or "@import".
bool has_remote_content(std::string_view cleaned_html);

} // namespace email
