/*
 * Tests that `Result` holds either a value or an `Error`, and that system error text ends with its
 * number. It also checks that `Error::from_errno` sorts error numbers into kinds while keeping the
 * system message.
 */
#include "velnor/result.hpp"

#include <cerrno>
#include <gtest/gtest.h>

TEST(Result, CarriesValueOrError)
{
    // A `Result` is built implicitly from a plain value or from an `Error`.
    velnor::Result<int> good = 5;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    velnor::Result<int> bad = velnor::Error { "broken" };
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "broken");
    // `value_or` yields its argument when the result holds an error.
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, OsErrorTextEndsWithNumber)
{
    EXPECT_EQ(velnor::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Result, ErrorsFromTheSystemCarryTheirKind)
{
    using velnor::ErrorKind;
    struct Case {
        int number;
        ErrorKind kind;
    };
    // Several numbers share one kind, such as `ENOENT` and `ENOTDIR` for `NotFound`. A number
    // outside these groups, like `EIO`, falls to `Other`.
    const Case cases[] = {
        { ENOENT, ErrorKind::NotFound },
        { ENOTDIR, ErrorKind::NotFound },
        { EEXIST, ErrorKind::Exists },
        { EFBIG, ErrorKind::TooLarge },
        { ENAMETOOLONG, ErrorKind::TooLarge },
        { EACCES, ErrorKind::Permission },
        { EROFS, ErrorKind::Permission },
        { EISDIR, ErrorKind::Invalid },
        { EINVAL, ErrorKind::Invalid },
        { EIO, ErrorKind::Other },
    };
    for (const auto& c : cases) {
        const auto error = velnor::Error::from_errno(c.number);
        EXPECT_EQ(error.kind, c.kind) << error.message;
        // The message matches `os_error_text` for the same number, whatever kind it maps to.
        EXPECT_EQ(error.message, velnor::os_error_text(c.number));
    }
    // Errors made by hand are of no particular kind unless they say so.
    EXPECT_EQ(velnor::Error { "broken" }.kind, ErrorKind::Other);
}
