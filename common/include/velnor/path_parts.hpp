#pragma once

// Paths read component by component, the way file names and folders are shown to pages and
// users: "/" separates, empty and "." components after the first do not count, so "a/b/" and
// "a/./b" both end in "b".

#include <optional>
#include <string>
#include <string_view>

namespace velnor {

// The last component when it is a plain name (not "..", not the root); none otherwise.
std::optional<std::string> plain_last(std::string_view path);
// The path without its last component: "/" for "/a", "" for "a"; none for "", "/".
std::optional<std::string> parent_of(std::string_view path);

} // namespace velnor
