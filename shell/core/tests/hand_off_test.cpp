#include "shell/types.hpp"

#include <gtest/gtest.h>

namespace {

using shell::HandOffBudget;
using namespace std::chrono_literals;

TEST(HandOffBudget, AFewPerMinutePerWindowThenNoneUntilTheOldestIsAMinuteOld)
{
    HandOffBudget budget;
    const auto start = HandOffBudget::Clock::time_point {} + 1h;
    for (std::size_t i = 0; i < HandOffBudget::PER_MINUTE; ++i)
        EXPECT_TRUE(budget.take("mail", start + i * 1s)) << i;
    EXPECT_FALSE(budget.take("mail", start + 10s));
    EXPECT_FALSE(budget.take("mail", start + 59s));
    // Another window has a budget of its own.
    EXPECT_TRUE(budget.take("mail-2", start + 10s));
    // The first one taken is a minute old: one more, and only one.
    EXPECT_TRUE(budget.take("mail", start + 60s));
    EXPECT_FALSE(budget.take("mail", start + 60s));
    // A quiet minute restores the whole budget.
    for (std::size_t i = 0; i < HandOffBudget::PER_MINUTE; ++i)
        EXPECT_TRUE(budget.take("mail", start + 3min + i * 1ms)) << i;
    EXPECT_FALSE(budget.take("mail", start + 3min + 1s));
}

} // namespace
