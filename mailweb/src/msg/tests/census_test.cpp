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

std::uint32_t get_u32(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

constexpr std::size_t entry_start_at = 0x74;
constexpr std::size_t entry_size_at = 0x78;

// Where the allocation table keeps the sector after `sector` (the writer's table fits in one
// sector, named first in the header's list).
std::size_t next_of(const Bytes& bytes, std::uint32_t sector) { return 512 + 512 * get_u32(bytes, 0x4C) + 4 * sector; }

// A message with its text and one attachment, both of `size` bytes or so: 4096 and over they
// are written to sectors of the file, below it to the mini stream.
Bytes message_with_streams_of(std::size_t size)
{
    return compound_file({ unicode(0x0037, "kept"), unicode(0x1000, std::string(size / 2, 't')),
        storage(attachment_name(0), { unicode(0x3707, "kept.bin"), property(0x3701, 0x0102, Bytes(size, 'b')) }) });
}

// The text or the attachment of a message, its directory entry edited as a partial download or
// a two-byte change leaves it: a claim past what its sector chain holds, or a chain that leaves
// the file, gives nothing; a claim its chain still holds reads.
TEST(Census, AStreamClaimingMoreThanItsChainHoldsGivesNothing)
{
    const std::string text = property_name(0x1000, 0x001F);
    const std::string data = property_name(0x3701, 0x0102);
    const std::string mini_stream = "Root Entry";
    const Bytes big = message_with_streams_of(9000);
    const Bytes small = message_with_streams_of(300);
    enum class Edit { claim_chain_and, start_past_the_mini_stream, loop_back, leave_the_file };
    struct Case {
        const char* name;
        const Bytes& file;
        const std::string& stream;
        Edit edit;
        std::uint32_t sector_size;
        int more; // bytes claimed past the chain's last sector
        bool reads;
    };
    const Case cases[] = {
        { "big text, one byte past its chain", big, text, Edit::claim_chain_and, 512, 1, false },
        { "big attachment, one byte past its chain", big, data, Edit::claim_chain_and, 512, 1, false },
        { "big attachment, two sectors past its chain", big, data, Edit::claim_chain_and, 512, 1024, false },
        { "big text, its chain's whole last sector", big, text, Edit::claim_chain_and, 512, 0, true },
        { "small text, one byte past its chain", small, text, Edit::claim_chain_and, 64, 1, false },
        { "small attachment, one byte past its chain", small, data, Edit::claim_chain_and, 64, 1, false },
        { "small attachment, its chain's whole last sector", small, data, Edit::claim_chain_and, 64, 0, true },
        { "the mini stream, one byte past its chain", small, mini_stream, Edit::claim_chain_and, 512, 1, false },
        { "small attachment starting past the mini stream", small, data, Edit::start_past_the_mini_stream, 64, 0,
            false },
        { "big text whose chain turns back to its start", big, text, Edit::loop_back, 512, 1, false },
        { "big attachment whose chain leaves the file", big, data, Edit::leave_the_file, 512, 0, false },
    };
    for (const Bytes* file : { &big, &small }) {
        const auto whole = msg::read(*file);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(whole->page.text);
        ASSERT_EQ(whole->page.attachments.size(), 1u);
    }
    for (const Case& c : cases) {
        Bytes bytes = c.file;
        const std::size_t entry = entry_offset(bytes, c.stream);
        const std::uint32_t size = get_u32(bytes, entry + entry_size_at);
        const std::uint32_t chain = (size + c.sector_size - 1) / c.sector_size * c.sector_size;
        const std::uint32_t start = get_u32(bytes, entry + entry_start_at);
        switch (c.edit) {
        case Edit::claim_chain_and:
            put_u32(bytes, entry + entry_size_at, chain + c.more);
            break;
        case Edit::start_past_the_mini_stream:
            put_u32(
                bytes, entry + entry_start_at, get_u32(bytes, entry_offset(bytes, "Root Entry") + entry_size_at) / 64);
            break;
        case Edit::loop_back: {
            std::uint32_t last = start;
            while (get_u32(bytes, next_of(bytes, last)) < 0xFFFFFFFC)
                last = get_u32(bytes, next_of(bytes, last));
            put_u32(bytes, next_of(bytes, last), start);
            put_u32(bytes, entry + entry_size_at, chain + c.more);
            break;
        }
        case Edit::leave_the_file:
            // The second sector's successor lies beyond the end, though the table covers it.
            put_u32(bytes, next_of(bytes, get_u32(bytes, next_of(bytes, start))),
                static_cast<std::uint32_t>(bytes.size() / 512) + 2);
            break;
        }
        ASSERT_LE(get_u32(bytes, entry + entry_size_at), bytes.size()) << c.name; // no claim past the file's end
        EXPECT_EQ(msg::census::within_bounds(bytes), c.reads) << c.name;
        const auto email = msg::read(bytes);
        ASSERT_EQ(email.has_value(), c.reads) << c.name;
        if (email) {
            EXPECT_TRUE(email->page.text) << c.name;
            EXPECT_EQ(email->page.attachments.size(), 1u) << c.name;
        }
    }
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
