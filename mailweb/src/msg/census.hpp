#pragma once

// A look at a compound file's directory before libgsf reads it. libgsf builds its directory
// tree by recursion over the sibling links and keeps each storage's children in a sorted
// list; a crafted directory can make that recursion deep enough to exhaust the stack, or the
// sorted inserts quadratic. The census walks the same links iteratively, in the same order,
// and measures what libgsf would do.

#include <cstddef>
#include <cstdint>
#include <span>

namespace msg::census {

inline constexpr std::size_t max_recursion_depth = 4'096;
inline constexpr std::size_t max_entries = 200'000;
inline constexpr std::size_t max_children_per_storage = 10'000;

struct Findings {
    std::size_t depth = 0;
    std::size_t entries = 0;
    std::size_t widest_storage = 0;
    // The allocation table's declared size, in entries, against the sectors the file holds:
    // libgsf sizes a stack buffer by it.
    bool allocation_table_plausible = true;
    // Entries reached through the root's own sibling links, which [MS-CFB] 2.6.3 says must be
    // empty: libgsf builds them with no parent and never frees them.
    std::size_t orphans = 0;
    // Whether every sector that the allocation tables, the directory and the streams use lies
    // inside the file (and holds whole directory entries), no entry claims more bytes than the
    // file holds, and every stream's chain holds all the bytes its entry claims. A file cut
    // short (a partial download) or with a size changed still opens in libgsf, which then drops
    // or fails on the streams it cannot read whole one by one, so the message would show with
    // parts silently gone. The survey stops where it finds this false: the file is refused
    // whatever else it would measure.
    bool sectors_inside = true;
};

Findings survey(std::span<const std::uint8_t> bytes);

// Whether libgsf may read this directory, and the file holds every sector it uses and every
// byte its streams claim. Files the
// census cannot make sense of otherwise pass: libgsf refuses them itself before it walks a
// directory.
bool within_bounds(std::span<const std::uint8_t> bytes);

} // namespace msg::census
