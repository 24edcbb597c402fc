/*
 * Checks with a local cell that a second set is dropped, that titles keep their registration
 * order, and that choose maps indices to ids while ignoring 2 and -1.
 */
#include "dock/dock.hpp"

#include <gtest/gtest.h>

TEST(DockActions, FirstValueStaysAndTagsSelectActions)
{
    dock::ActionsCell cell;
    EXPECT_TRUE(dock::menu_titles(cell).empty());
    std::vector<std::uint64_t> chosen;
    EXPECT_TRUE(cell.set({ { { "First", 7 }, { "Second", 9 } }, [&](std::uint64_t id) { chosen.push_back(id); } }));
    EXPECT_FALSE(cell.set({ { { "Other", 1 } }, [&](std::uint64_t) { chosen.push_back(99); } }));
    EXPECT_EQ(dock::menu_titles(cell), (std::vector<std::string> { "First", "Second" }));
    dock::choose(1, cell);
    dock::choose(0, cell);
    dock::choose(2, cell); // out of range
    dock::choose(-1, cell);
    EXPECT_EQ(chosen, (std::vector<std::uint64_t> { 9, 7 }));
}
