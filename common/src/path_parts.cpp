/*
 * Splits a slash-separated path into names, dropping empty and "." parts but keeping "..", and
 * answers from them the last plain name or the parent path.
 */
#include "velnor/path_parts.hpp"

#include <vector>

namespace velnor {

namespace {

    struct Parts {
        bool rooted = false;
        bool leading_dot = false;
        std::vector<std::string_view> names;
    };

    Parts split(std::string_view path)
    {
        Parts parts;
        parts.rooted = path.starts_with('/');
        parts.leading_dot = path == "." || path.starts_with("./");
        std::size_t start = 0;
        // The loop runs once more with start equal to the size, so the piece after the last slash
        // is seen; for "a/" it is empty and dropped.
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            std::string_view name = path.substr(start, end - start);
            if (!name.empty() && name != ".")
                parts.names.push_back(name);
            start = end + 1;
        }
        return parts;
    }

} // namespace

std::optional<std::string> plain_last(std::string_view path)
{
    Parts parts = split(path);
    if (parts.names.empty() || parts.names.back() == "..")
        return std::nullopt;
    return std::string(parts.names.back());
}

std::optional<std::string> parent_of(std::string_view path)
{
    Parts parts = split(path);
    if (parts.names.empty())
        return parts.leading_dot ? std::optional<std::string>("") : std::nullopt;
    parts.names.pop_back();
    // Example: "/a/b" gives "/a", "./a/b" gives "./a", "a/b" gives "a", "a" gives "" and "/a"
    // gives "/".
    std::string parent = parts.rooted ? "/" : parts.leading_dot ? "." : "";
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i > 0 || (parts.leading_dot && !parts.rooted))
            parent += '/';
        parent += parts.names[i];
    }
    return parent;
}

} // namespace velnor
