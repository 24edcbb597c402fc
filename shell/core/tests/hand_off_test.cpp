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

namespace {

using shell::InputRecord;

TEST(InputRecord, APressIsFreshForASecondOnItsOwnWindowAndPaysForOneHandOff)
{
    InputRecord record;
    const auto start = InputRecord::Clock::time_point {} + 1h;
    EXPECT_FALSE(record.fresh("mail", start));
    EXPECT_FALSE(record.spend_hand_off("mail", start));

    record.record("mail", start);
    const auto press = record.fresh("mail", start + 999ms);
    ASSERT_TRUE(press);
    EXPECT_FALSE(record.fresh("mail", start + InputRecord::FRESH)); // a second later it vouches for nothing
    EXPECT_FALSE(record.fresh("mail-2", start)); // another window's press is its own

    EXPECT_TRUE(record.spend_hand_off("mail", start + 10ms));
    EXPECT_FALSE(record.spend_hand_off("mail", start + 20ms));
    // Spent on a hand-off, the press still vouches for what else it started.
    EXPECT_EQ(record.fresh("mail", start + 20ms), press);

    // The next press is another one, with a hand-off of its own; a stale one pays for nothing.
    record.record("mail", start + 5s);
    const auto next = record.fresh("mail", start + 5s);
    ASSERT_TRUE(next);
    EXPECT_NE(next, press);
    EXPECT_FALSE(record.spend_hand_off("mail", start + 6s));
    record.record("mail", start + 7s);
    EXPECT_TRUE(record.spend_hand_off("mail", start + 7s));

    // A closed window's presses go with it.
    record.record("mail", start + 8s);
    record.forget("mail");
    EXPECT_FALSE(record.fresh("mail", start + 8s));
}

} // namespace
