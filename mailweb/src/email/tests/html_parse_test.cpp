/*
 * Tests ParsedFragment::parse, which parses markup as a fragment and returns an empty result once
 * its ParseBudget, a memory limit followed by a time limit, runs out.
 */
#include "email/html_parse.hpp"

#include <gtest/gtest.h>
#include <gumbo.h>

namespace {

using email::detail::ParseBudget;
using email::detail::ParsedFragment;

const std::string body = "<p>one</p><p>two <b>three</b></p>";

TEST(ParsedFragment, ParsesInADivContext)
{
    // As content of a div, the stray body start tag makes no node, leaving two children: the p
    // element and the trailing text.
    const auto fragment = ParsedFragment::parse("<body><p>one</p>text", email::detail::budget_for(20));
    ASSERT_TRUE(fragment);
    const GumboNode& root = fragment->root();
    ASSERT_EQ(root.v.element.children.length, 2u);
    const auto* paragraph = static_cast<const GumboNode*>(root.v.element.children.data[0]);
    EXPECT_EQ(paragraph->v.element.tag, GUMBO_TAG_P);
}

// Running past either budget abandons the parse; the arena still frees what was built.
TEST(ParsedFragment, MemoryBudget)
{
    // A 1024-byte memory limit is too small for even this short body.
    EXPECT_FALSE(ParsedFragment::parse(body, ParseBudget { 1024, std::chrono::seconds(10) }));
}

TEST(ParsedFragment, TimeBudget)
{
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += body;
    // A 1 GiB memory limit means only the zero time limit can end this parse.
    EXPECT_FALSE(ParsedFragment::parse(many, ParseBudget { std::size_t { 1 } << 30, std::chrono::nanoseconds(0) }));
}

} // namespace
