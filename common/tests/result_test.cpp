#include "velnor/result.hpp"

#include <cerrno>
#include <gtest/gtest.h>

TEST(Result, CarriesValueOrError)
{
    velnor::Result<int> good = 5;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    velnor::Result<int> bad = velnor::Error { "broken" };
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "broken");
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, OsErrorTextEndsWithNumber)
{
    EXPECT_EQ(velnor::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
