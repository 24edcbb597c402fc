#include "fixture.hpp"
#include "msg/census.hpp"
#include "msg/msg.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace msg::fixture;

std::vector<Node> properties(int count)
{
    std::vector<Node> streams { unicode(0x0037, "kept") };
    for (int i = 1; i < count; ++i)
        streams.push_back(property(static_cast<std::uint16_t>(0x4000 + i), 0x0102, raw("x")));
    return streams;
}

// Offset of the directory entry whose name is `name`.
std::size_t entry_offset(const Bytes& bytes, std::string_view name)
{
    const Bytes wide = utf16(name, false);
    const auto found = std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end());
    EXPECT_NE(found, bytes.end());
    return static_cast<std::size_t>(found - bytes.begin());
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// libgsf's writer chains siblings one after another, so its recursion is as deep as the
// widest storage.
TEST(Census, MeasuresWhatTheReaderWouldRecurse)
{
    const Bytes bytes = compound_file(properties(100));
    const auto findings = msg::census::survey(bytes);
    EXPECT_EQ(findings.entries, 101u);
    EXPECT_EQ(findings.widest_storage, 100u);
    EXPECT_EQ(findings.depth, 101u);
    EXPECT_TRUE(msg::census::within_bounds(bytes));
}

TEST(Census, SiblingChainPastTheDepthBoundGivesNothing)
{
    const Bytes bytes = compound_file(properties(static_cast<int>(msg::census::max_recursion_depth) + 1));
    EXPECT_GT(msg::census::survey(bytes).depth, msg::census::max_recursion_depth);
    EXPECT_FALSE(msg::read(bytes));
}

TEST(Census, SiblingChainWithinTheBoundReads)
{
    const Bytes bytes = compound_file(properties(static_cast<int>(msg::census::max_recursion_depth) - 2));
    const auto email = msg::read(bytes);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.subject, "kept");
}

TEST(Census, CyclicLinksAreWalkedOnce)
{
    Bytes bytes = compound_file({ unicode(0x0037, "cycle"), unicode(0x0E04, "to") });
    const std::size_t root = entry_offset(bytes, "Root Entry");
    const std::size_t subject = entry_offset(bytes, property_name(0x0037, 0x001F));
    const auto own_index = static_cast<std::uint32_t>((subject - root) / 128);
    put_u32(bytes, subject + 0x44, own_index); // left sibling: itself
    put_u32(bytes, subject + 0x48, 0); // right sibling: the root
    EXPECT_LE(msg::census::survey(bytes).entries, 3u);
    const auto email = msg::read(bytes);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->page.subject, "cycle");
}

TEST(Census, EntryLinkedAsTheRootsSiblingGivesNothing)
{
    Bytes bytes = compound_file({ unicode(0x0037, "orphan"), unicode(0x0E04, "to") });
    const std::size_t root = entry_offset(bytes, "Root Entry");
    put_u32(bytes, root + 0x48, 1); // right sibling of the root: an entry of the tree
    EXPECT_GT(msg::census::survey(bytes).orphans, 0u);
    EXPECT_FALSE(msg::read(bytes));
}

TEST(Census, AllocationTableFarLargerThanTheFileGivesNothing)
{
    Bytes bytes = compound_file(properties(40));
    const std::uint32_t sectors = static_cast<std::uint32_t>((bytes.size() - 512) / 512);
    put_u32(bytes, 0x2C, sectors - 1);
    EXPECT_FALSE(msg::census::survey(bytes).allocation_table_plausible);
    EXPECT_FALSE(msg::read(bytes));
}

TEST(Census, AStreamPlacedPastTheEndOfTheFileGivesNothing)
{
    const std::vector<Node> streams { unicode(0x0037, "kept"),
        storage(attachment_name(0), { unicode(0x3707, "big.bin"), property(0x3701, 0x0102, Bytes(9000, 'b')) }) };
    const Bytes whole = compound_file(streams);
    ASSERT_TRUE(msg::census::survey(whole).sectors_inside);
    ASSERT_EQ(msg::read(whole)->page.attachments.size(), 1u);
    // The attachment's data starts in a sector that the allocation table covers but that lies
    // beyond the file's end, as in a partial download.
    Bytes cut = whole;
    const std::uint32_t past_the_end = static_cast<std::uint32_t>((whole.size() - 512) / 512) + 4;
    put_u32(cut, entry_offset(cut, "__substg1.0_37010102") + 0x74, past_the_end);
    EXPECT_FALSE(msg::census::survey(cut).sectors_inside);
    EXPECT_FALSE(msg::read(cut));
    // The mini allocation table, which places the small subject stream, past the end.
    Bytes moved = whole;
    put_u32(moved, 0x3C, past_the_end);
    EXPECT_FALSE(msg::census::survey(moved).sectors_inside);
    EXPECT_FALSE(msg::read(moved));
}

TEST(Census, SectorsSmallerThanADirectoryEntryGiveNothing)
{
    Bytes bytes = compound_file({ unicode(0x0037, "kept") });
    bytes[0x1E] = 6; // 64-byte sectors
    EXPECT_FALSE(msg::census::survey(bytes).sectors_inside);
    EXPECT_FALSE(msg::read(bytes));
}

TEST(Limits, OversizedFileGivesNothing)
{
    Bytes bytes = compound_file({ unicode(0x0037, "big") });
    bytes.resize(msg::max_file_bytes + 1);
    EXPECT_FALSE(msg::read(bytes));
}

} // namespace
