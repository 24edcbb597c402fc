// The download notice's texts.

#include "notify/notify.hpp"

#include <gtest/gtest.h>

namespace {

// Each case pairs a path with its title and body; ".." is no plain name, so "/x/.." gets an empty
// NAME while its body still names x.
TEST(DownloadNotice, TitleAndBody)
{
    struct Case {
        const char* path;
        const char* title;
        const char* body;
    };
    // A root or empty parent gives "your downloads"; an invalid byte in a folder name comes back
    // replaced.
    const Case cases[] = {
        { "/home/u/Downloads/a.pdf", "Downloaded a.pdf", "In Downloads. Click to show it." },
        { "/a.pdf", "Downloaded a.pdf", "In your downloads. Click to show it." },
        { "a.pdf", "Downloaded a.pdf", "In your downloads. Click to show it." },
        { "/x/..", "Downloaded ", "In x. Click to show it." },
        { "/Stuff \xff/b", "Downloaded b", "In Stuff \xEF\xBF\xBD. Click to show it." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notify::downloaded_title(c.path), c.title) << c.path;
        EXPECT_EQ(notify::downloaded_body(c.path), c.body) << c.path;
    }
}

} // namespace
