#pragma once

// Bounds on the work a MIME file may cause. Email files come from anywhere; past a bound the
// reader gives no message (the viewer then shows its fallback) instead of building a tree of
// the sender's chosen size. GMime itself stops nesting at 1,024 multipart levels (512 levels
// of attached messages) and parses what lies deeper as plain content.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace email::limits {

// Whole files above this size are refused unread.
inline constexpr std::size_t max_input_bytes = 64u * 1024 * 1024;

// Lines that delimit a part: each makes GMime build one part.
inline constexpr std::size_t max_delimiter_lines = 10'000;

// Content-Type fields that declare a boundary.
inline constexpr std::size_t max_boundary_declarations = 10'000;

// GMime compares every line that starts with "--" against each open boundary; this bounds
// those lines times the boundaries that can be open at once.
inline constexpr std::uint64_t max_boundary_comparisons = std::uint64_t { 1 } << 24;

// Header fields across the message and all its parts.
inline constexpr std::size_t max_header_fields = 50'000;

// Nesting GMime follows before it treats deeper multiparts as content.
inline constexpr std::size_t gmime_max_nesting = 1024;

// Whether parsing `bytes` stays within the delimiter, declaration and comparison bounds. The
// scan over-counts: it treats every line that looks like a Content-Type field as one, so a
// file it accepts cannot make GMime build more parts than it allowed for.
bool within_structure_budget(std::string_view bytes);

} // namespace email::limits
