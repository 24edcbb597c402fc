#pragma once

// Gumbo, run as a fragment parser in a `div` context under a budget. Gumbo's own worst
// cases are far from linear (deep stacks of open elements are scanned per character, a
// tag's attributes are compared pairwise, misnested formatting elements are cloned over
// and over), so the parse owns every allocation Gumbo makes: it caps the memory held and
// the CPU time spent, and frees the whole tree at once instead of through Gumbo's
// recursive destructor.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace email::detail {

struct ParseBudget {
    std::size_t max_bytes = 0;
    std::chrono::nanoseconds max_cpu_time {};
};

// The budget `sanitize` grants a body of `size` bytes.
ParseBudget budget_for(std::size_t size);

class Arena;

class ParsedFragment {
public:
    // The parse of `html`, or null when it ran past `budget`.
    static std::unique_ptr<ParsedFragment> parse(std::string_view html, const ParseBudget& budget);

    ~ParsedFragment();
    ParsedFragment(const ParsedFragment&) = delete;
    ParsedFragment& operator=(const ParsedFragment&) = delete;

    // The `html` element whose children are the nodes of the fragment.
    const GumboInternalNode& root() const;

private:
    ParsedFragment();

    std::unique_ptr<Arena> m_arena;
    GumboInternalOutput* m_output = nullptr;
};

} // namespace email::detail
