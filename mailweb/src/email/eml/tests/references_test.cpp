/*
 * Checks how `ReferenceFinder` decides whether HTML names a Content-ID, including its scan budget,
 * and how `strip_angle_brackets` trims ids.
 */
#include "email/eml/references.hpp"

#include <gtest/gtest.h>

namespace {

TEST(References, FindsTheIdWithoutAngleBrackets)
{
    email::ReferenceFinder finder("<img src=\"cid:logo@x\">");
    EXPECT_TRUE(finder.references("<logo@x>"));
    EXPECT_TRUE(finder.references("<<logo@x>>"));
    // The stripped id is matched as a plain substring and case-sensitively, which the next line's
    // "LOGO@x" confirms.
    EXPECT_TRUE(finder.references("logo")); // a substring, as written
    EXPECT_FALSE(finder.references("LOGO@x"));
    EXPECT_FALSE(finder.references("other"));
}

TEST(References, PastTheBudgetIdsCountAsUnreferenced)
{
    const std::string html = "cid:a cid:b";
    // The budget is two scans of the HTML. Looking up "a" and then "c" spends it, so "b" reads as
    // unreferenced even though it is present.
    email::ReferenceFinder finder(html, 2 * html.size());
    EXPECT_TRUE(finder.references("a"));
    EXPECT_TRUE(finder.references("<a>")); // remembered, no scan
    EXPECT_FALSE(finder.references("c"));
    EXPECT_FALSE(finder.references("b")); // the budget is spent
}

TEST(References, StripsEveryBracketAtBothEnds)
{
    // Whole runs of both bracket characters go from each end, while brackets inside the id stay.
    EXPECT_EQ(email::strip_angle_brackets("<<>id<>>"), "id");
    EXPECT_EQ(email::strip_angle_brackets("<>"), "");
    EXPECT_EQ(email::strip_angle_brackets("a<b>c"), "a<b>c");
}

} // namespace
