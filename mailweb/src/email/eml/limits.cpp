/*
 * Checks, before GMime runs, whether a file could make it build too many parts or do too much
 * delimiter matching. A first pass over the LF-split lines counts lines starting with "--". For
 * each line that reads as a Content-Type field mentioning a boundary, it counts the declaration
 * and collects the boundary as GMime's own parser reads it. It then bounds dash lines times open
 * boundaries. Only when the dash lines alone exceed the delimiter bound does a second pass count
 * the dash lines that match a collected boundary.
 */
#include "email/eml/limits.hpp"

#include "email/eml/gmime_support.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

namespace email::limits {

namespace {

    // With is_transparent and std::equal_to<>, the set below answers find() for a string_view
    // directly, without building a std::string for each looked-up line.
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };

    using BoundarySet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

    // GMime treats space, tab, CR and LF after a delimiter as insignificant.
    std::string_view trim_trailing_space(std::string_view text)
    {
        while (
            !text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        return text;
    }

    // Calls `visit(line, next)` for each line (without its LF); `next` is the offset after it.
    template <typename Visit> void for_each_line(std::string_view bytes, Visit visit)
    {
        std::size_t start = 0;
        while (start < bytes.size()) {
            // Lines split on LF only, so a CR stays at the end of the line. A last line without LF
            // gets `next` equal to the input size, and empty input makes no call.
            const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
            const std::size_t end
                = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
            const std::size_t next = found ? end + 1 : end;
            if (!visit(bytes.substr(start, end - start), next))
                return;
            start = next;
        }
    }

    bool contains_ignoring_case(std::string_view text, std::string_view needle)
    {
        // Only the text side is lowered, so the needle must be given in lower case, as "boundary"
        // is.
        return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
            return g_ascii_tolower(a) == b;
        }) != text.end();
    }

    // The value of a Content-Type field starting at `line`, folded lines included, when the line
    // is one: the name, optional blanks, a colon.
    std::optional<std::string_view> content_type_value(std::string_view bytes, std::string_view line, std::size_t next)
    {
        constexpr std::string_view name = "content-type";
        if (!velnor::starts_with_ignoring_ascii_case(line, name))
            return std::nullopt;
        std::size_t i = name.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != ':')
            return std::nullopt;
        // Offsets are into the whole input, so folded continuation lines after `next` can stretch
        // the value past this line.
        const std::size_t value_start = static_cast<std::size_t>(line.data() - bytes.data()) + i + 1;
        std::size_t value_end = static_cast<std::size_t>(line.data() - bytes.data()) + line.size();
        // A following line that starts with a space or tab continues the field, up to its own LF
        // or the end of input; the inner LFs stay in the value.
        while (next < bytes.size() && (bytes[next] == ' ' || bytes[next] == '\t')) {
            const void* found = std::memchr(bytes.data() + next, '\n', bytes.size() - next);
            value_end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
            next = found ? value_end + 1 : value_end;
        }
        return bytes.substr(value_start, value_end - value_start);
    }

} // namespace

bool within_structure_budget(std::string_view bytes)
{
    // The GMime content-type parser below needs the library's tables set up, even when this runs
    // before any message parse.
    mime::ensure_initialised();
    BoundarySet boundaries;
    std::size_t declarations = 0;
    std::uint64_t dash_lines = 0;
    bool within = true;

    for_each_line(bytes, [&](std::string_view line, std::size_t next) {
        if (line.starts_with("--")) {
            ++dash_lines;
            return true;
        }
        const auto value = content_type_value(bytes, line, next);
        if (!value || !contains_ignoring_case(*value, "boundary"))
            return true;
        if (++declarations > max_boundary_declarations) {
            within = false;
            return false;
        }
        // GMime's own parameter parser reads the boundary, so continuations (RFC 2231) and
        // encoded words decode here exactly as they will in the real parse.
        const std::string copy(*value);
        mime::Owned<GMimeContentType> type(g_mime_content_type_parse(nullptr, copy.c_str()));
        const char* boundary = type ? g_mime_content_type_get_parameter(type.get(), "boundary") : nullptr;
        if (boundary != nullptr)
            boundaries.emplace(trim_trailing_space(boundary));
        return true;
    });
    if (!within)
        return false;
    if (boundaries.empty())
        return true;

    // GMime nests no deeper than gmime_max_nesting, so no more boundaries than that can be open at
    // once. For example, 20,000 dash lines with 1,000 boundaries make 20,000,000 comparisons,
    // which is over 2^24 = 16,777,216, so the file is refused. With 3 boundaries it passes here
    // and goes on to the delimiter count.
    const std::uint64_t open_at_once = std::min<std::uint64_t>(boundaries.size(), gmime_max_nesting);
    if (dash_lines * open_at_once > max_boundary_comparisons)
        return false;
    if (dash_lines <= max_delimiter_lines)
        return true; // every delimiter is a dash line

    std::size_t delimiters = 0;
    for_each_line(bytes, [&](std::string_view line, std::size_t) {
        if (!line.starts_with("--"))
            return true;
        // Both "--b" and the closing "--b--" match boundary "b" once trailing blanks and CR are
        // trimmed.
        std::string_view candidate = trim_trailing_space(line.substr(2));
        bool found = boundaries.find(candidate) != boundaries.end();
        if (!found && candidate.ends_with("--")) {
            candidate.remove_suffix(2);
            found = boundaries.find(trim_trailing_space(candidate)) != boundaries.end();
        }
        if (found && ++delimiters > max_delimiter_lines) {
            within = false;
            return false;
        }
        return true;
    });
    return within;
}

} // namespace email::limits
