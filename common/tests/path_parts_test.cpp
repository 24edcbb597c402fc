// Paths read component by component, as file names and folders are shown to pages and users.

#include "velnor/path_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct PartsCase {
    const char* label;
    std::string path;
    std::optional<std::string> last;
    std::optional<std::string> parent;
};

class PathParts : public ::testing::TestWithParam<PartsCase> { };

TEST_P(PathParts, LastAndParent)
{
    // Both functions return nothing for inputs that have no such part, as the root and empty cases
    // show.
    EXPECT_EQ(velnor::plain_last(GetParam().path), GetParam().last);
    EXPECT_EQ(velnor::parent_of(GetParam().path), GetParam().parent);
}

// Trailing slashes, "." and empty components are skipped. A final ".." gives no last part but
// still a parent, so "/a/.." gives parent "/a". A bare name has the empty parent "".
INSTANTIATE_TEST_SUITE_P(Paths, PathParts,
    ::testing::Values(PartsCase { "absolute", "/a/b.txt", "b.txt", "/a" }, PartsCase { "under_root", "/x", "x", "/" },
        PartsCase { "root", "/", std::nullopt, std::nullopt }, PartsCase { "empty", "", std::nullopt, std::nullopt },
        PartsCase { "bare", "a", "a", "" }, PartsCase { "trailing", "/a/b/", "b", "/a" },
        PartsCase { "inner_dot", "/a/./b", "b", "/a" }, PartsCase { "double", "/a//b", "b", "/a" },
        PartsCase { "dot_dot", "/a/..", std::nullopt, "/a" }, PartsCase { "relative", "a/b", "b", "a" },
        PartsCase { "leading_dot", "./a", "a", "." }),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
