#include "msg/census.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace msg::census {

namespace {

    // The compound-file layout ([MS-CFB] section 2.2 and 2.6.1).
    constexpr std::size_t header_size = 512;
    constexpr std::array<std::uint8_t, 8> signature = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
    constexpr std::size_t sector_shift_at = 0x1E;
    constexpr std::size_t mini_sector_shift_at = 0x20;
    constexpr std::size_t fat_sectors_at = 0x2C;
    constexpr std::size_t directory_start_at = 0x30;
    constexpr std::size_t mini_stream_cutoff_at = 0x38;
    constexpr std::size_t mini_fat_start_at = 0x3C;
    constexpr std::size_t mini_fat_sectors_at = 0x40;
    constexpr std::size_t difat_start_at = 0x44;
    constexpr std::size_t difat_sectors_at = 0x48;
    constexpr std::size_t header_difat_at = 0x4C;
    constexpr std::size_t header_difat_entries = (header_size - header_difat_at) / 4;
    constexpr std::size_t entry_size = 128;
    constexpr std::size_t entry_type_at = 0x42;
    constexpr std::size_t entry_left_at = 0x44;
    constexpr std::size_t entry_right_at = 0x48;
    constexpr std::size_t entry_child_at = 0x4C;
    constexpr std::size_t entry_start_at = 0x74;
    constexpr std::size_t entry_size_at = 0x78;
    constexpr std::uint32_t no_stream = 0xFFFFFFFF;
    constexpr std::uint32_t unused_sector = 0xFFFFFFFF;
    constexpr std::uint32_t first_special_sector = 0xFFFFFFFC;
    constexpr std::uint8_t storage_type = 1;
    constexpr std::uint8_t stream_type = 2;
    constexpr std::uint8_t root_type = 5;

    std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at)
    {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
            | static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }

    std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t at)
    {
        return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }

    // The file as libgsf sees it: the sector geometry and the allocation table, read by the same
    // rules and refusing the same inconsistencies, so that what the census measures is the
    // directory libgsf would build.
    class Layout {
    public:
        explicit Layout(std::span<const std::uint8_t> bytes)
            : m_bytes(bytes)
        {
        }

        bool read_header()
        {
            if (m_bytes.size() < header_size || !std::equal(signature.begin(), signature.end(), m_bytes.begin()))
                return false;
            m_shift = u16(m_bytes, sector_shift_at);
            m_mini_shift = u16(m_bytes, mini_sector_shift_at);
            if (m_shift < 6 || m_shift >= 31 || m_mini_shift > m_shift || (m_bytes.size() >> m_shift) < 1)
                return false;
            m_sector_size = std::size_t { 1 } << m_shift;
            m_sector_count = (m_bytes.size() - header_size + m_sector_size - 1) / m_sector_size;
            return true;
        }

        // Fills the allocation table from the header's list and the chain of list sectors.
        // Returns false where libgsf gives up on the file.
        bool read_allocation_table(Findings& findings)
        {
            std::uint32_t fat_sectors = u32(m_bytes, fat_sectors_at);
            const std::uint32_t mini_fat_sectors = u32(m_bytes, mini_fat_sectors_at);
            const std::size_t per_sector = m_sector_size / 4;
            const std::uint64_t entries = std::uint64_t { fat_sectors } * per_sector;
            if (fat_sectors >= m_sector_count || mini_fat_sectors >= m_sector_count || entries >= 0x7FFFFFFF)
                return false;
            // libgsf keeps one bit per declared entry on its stack while it follows a chain;
            // a table far larger than the file's sectors is a crafted one.
            findings.allocation_table_plausible = entries <= 8 * std::uint64_t { m_sector_count } + 4 * per_sector;
            if (!findings.allocation_table_plausible)
                return true;
            m_table.assign(static_cast<std::size_t>(entries), 0);
            std::size_t filled = 0;

            std::vector<std::uint32_t> list(header_difat_entries);
            for (std::size_t i = 0; i < header_difat_entries; ++i)
                list[i] = u32(m_bytes, header_difat_at + 4 * i);
            std::size_t take = std::min<std::size_t>(fat_sectors, header_difat_entries);
            if (!read_table_sectors(list, take, filled))
                return false;
            fat_sectors -= static_cast<std::uint32_t>(take);

            std::uint32_t list_sector = u32(m_bytes, difat_start_at);
            std::uint32_t list_sectors = u32(m_bytes, difat_sectors_at);
            const std::size_t per_list_sector = per_sector - 1;
            while (list_sectors-- > 0) {
                const auto data = sector(list_sector);
                if (data.empty()) {
                    m_outside = true;
                    return false;
                }
                list.assign(per_sector, 0);
                for (std::size_t i = 0; i < per_sector; ++i)
                    list[i] = u32(data, 4 * i);
                if (list_sectors == 0) {
                    if (per_list_sector < fat_sectors)
                        return false;
                    take = fat_sectors;
                } else {
                    list_sector = list[per_list_sector];
                    if (fat_sectors < per_list_sector)
                        return false;
                    fat_sectors -= static_cast<std::uint32_t>(per_list_sector);
                    take = per_list_sector;
                }
                if (!read_table_sectors(list, take, filled))
                    return false;
            }
            return true;
        }

        // The sectors of the chain that starts at `first`, cycles cut as libgsf cuts them.
        std::vector<std::uint32_t> chain(std::uint32_t first) const
        {
            std::vector<std::uint32_t> sectors;
            std::vector<bool> used(m_table.size());
            for (std::uint32_t at = first; at < m_table.size() && !used[at]; at = m_table[at]) {
                used[at] = true;
                sectors.push_back(at);
            }
            return sectors;
        }

        // One whole sector, or nothing when it lies outside the file.
        std::span<const std::uint8_t> sector(std::uint32_t index) const
        {
            if (index >= m_sector_count)
                return {};
            const std::size_t start = std::max(header_size, m_sector_size) + (std::size_t { index } << m_shift);
            if (start > m_bytes.size() || m_bytes.size() - start < m_sector_size)
                return {};
            return m_bytes.subspan(start, m_sector_size);
        }

        bool inside(std::uint32_t index) const { return !sector(index).empty(); }
        // Whether the file holds the first `used` bytes of a sector.
        bool holds(std::uint32_t index, std::uint64_t used) const
        {
            if (index >= first_special_sector)
                return false;
            const std::uint64_t start = std::max(header_size, m_sector_size) + (std::uint64_t { index } << m_shift);
            return start <= m_bytes.size() && m_bytes.size() - start >= used;
        }
        // The sector after `index` in its chain; a special value when there is none.
        std::uint32_t next(std::uint32_t index) const
        {
            return index < m_table.size() ? m_table[index] : unused_sector;
        }
        // How many sectors the allocation table covers.
        std::size_t table_size() const { return m_table.size(); }
        // Whether a sector that the allocation table's own list names lay outside the file.
        bool outside() const { return m_outside; }

        unsigned shift() const { return m_shift; }
        unsigned mini_shift() const { return m_mini_shift; }
        std::size_t sector_size() const { return m_sector_size; }
        std::size_t file_size() const { return m_bytes.size(); }

    private:
        bool read_table_sectors(const std::vector<std::uint32_t>& list, std::size_t take, std::size_t& filled)
        {
            const std::size_t per_sector = m_sector_size / 4;
            for (std::size_t i = 0; i < take; ++i) {
                if (filled + per_sector > m_table.size())
                    return false;
                if (list[i] == unused_sector) {
                    std::fill_n(m_table.begin() + static_cast<std::ptrdiff_t>(filled), per_sector, unused_sector);
                    filled += per_sector;
                    continue;
                }
                const auto data = sector(list[i]);
                if (data.empty()) {
                    m_outside = true;
                    return false;
                }
                for (std::size_t j = 0; j < per_sector; ++j) {
                    const std::uint32_t next = u32(data, 4 * j);
                    if (next >= m_table.size() && next < first_special_sector)
                        return false;
                    m_table[filled++] = next;
                }
            }
            return true;
        }

        std::span<const std::uint8_t> m_bytes;
        unsigned m_shift = 0;
        unsigned m_mini_shift = 0;
        bool m_outside = false;
        std::size_t m_sector_size = 0;
        std::size_t m_sector_count = 0;
        std::vector<std::uint32_t> m_table;
    };

    // Whether each stream's chain holds every byte its entry claims, inside the file. A stream
    // reads only as much of its last sector as it needs (libgsf reads the tables and the
    // directory a whole sector at a time, but stream data by the byte), and a file's last sector
    // may rightly end early. Small streams live in mini sectors inside the root entry's stream,
    // found through the mini allocation table, and libgsf reads each of those whole from it; the
    // others in sectors of the file, through the allocation table. libgsf drops a stream whose
    // chain ends, turns back on itself or leaves its table before the claimed size is reached,
    // or that it cannot read to the end, and the message would show without it: any of these
    // refuses the file.
    class StreamSectors {
    public:
        StreamSectors(const Layout& layout, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> root)
            : m_layout(layout)
            , m_cutoff(u32(bytes, mini_stream_cutoff_at))
            // Each sector and mini sector of a sound file belongs to one stream at most, so
            // its walks take at most one step per 64 bytes of the file; the budget, four
            // times that, keeps a crafted file, whose streams all share one long chain,
            // linear, and running out of it refuses the file.
            , m_budget(4 * (bytes.size() / 64) + 4096)
        {
            const std::uint32_t root_start = u32(root, entry_start_at);
            m_mini_stream_size = u32(root, entry_size_at);
            std::uint64_t covered = 0;
            for (const std::uint32_t sector : layout.chain(root_start)) {
                if (covered >= m_mini_stream_size)
                    break;
                m_inside = m_inside
                    && layout.holds(
                        sector, std::min<std::uint64_t>(layout.sector_size(), m_mini_stream_size - covered));
                m_mini_stream.push_back(sector);
                covered += layout.sector_size();
            }
            // The mini stream is itself a stream: its chain must reach its size.
            m_inside = m_inside && covered >= m_mini_stream_size;

            std::uint32_t table_sectors = u32(bytes, mini_fat_sectors_at);
            for (const std::uint32_t sector : layout.chain(u32(bytes, mini_fat_start_at))) {
                if (table_sectors-- == 0)
                    break;
                const auto data = layout.sector(sector);
                if (data.empty()) {
                    m_inside = false;
                    break;
                }
                for (std::size_t at = 0; at < data.size(); at += 4)
                    m_mini_table.push_back(u32(data, at));
            }
            m_big_walked.assign(layout.table_size(), 0);
            m_mini_walked.assign(m_mini_table.size(), 0);
        }

        // False once the mini stream or the mini allocation table lies partly outside.
        bool inside() const { return m_inside; }

        bool inside(std::span<const std::uint8_t> entry)
        {
            const std::uint64_t size = u32(entry, entry_size_at);
            const std::uint32_t start = u32(entry, entry_start_at);
            if (size == 0)
                return true;
            ++m_walk;
            return size < m_cutoff ? mini_inside(start, size) : big_inside(start, size);
        }

    private:
        bool spend() { return m_budget > 0 ? (--m_budget, true) : false; }

        // Marks `at` as a step of the current walk; false when the table does not cover it
        // or the walk has been there before.
        bool step(std::vector<std::uint32_t>& walked, std::uint32_t at)
        {
            if (at >= walked.size() || walked[at] == m_walk || !spend())
                return false;
            walked[at] = m_walk;
            return true;
        }

        bool big_inside(std::uint32_t at, std::uint64_t size)
        {
            const std::uint64_t sector_size = m_layout.sector_size();
            for (std::uint64_t done = 0; done < size; done += sector_size, at = m_layout.next(at)) {
                if (!step(m_big_walked, at) || !m_layout.holds(at, std::min(sector_size, size - done)))
                    return false;
            }
            return true;
        }

        bool mini_inside(std::uint32_t at, std::uint64_t size)
        {
            const std::uint64_t mini_size = std::uint64_t { 1 } << m_layout.mini_shift();
            for (std::uint64_t done = 0; done < size; done += mini_size, at = m_mini_table[at]) {
                if (!step(m_mini_walked, at))
                    return false;
                const std::uint64_t offset = std::uint64_t { at } << m_layout.mini_shift();
                if (offset + mini_size > m_mini_stream_size)
                    return false;
                // Mini sectors never straddle two sectors of the file.
                const std::uint64_t block = offset >> m_layout.shift();
                if (block >= m_mini_stream.size())
                    return false;
                const std::uint64_t end = offset - (block << m_layout.shift()) + std::min(mini_size, size - done);
                if (!m_layout.holds(m_mini_stream[static_cast<std::size_t>(block)], end))
                    return false;
            }
            return true;
        }

        const Layout& m_layout;
        std::uint64_t m_cutoff;
        std::size_t m_budget;
        bool m_inside = true;
        std::uint64_t m_mini_stream_size = 0;
        std::vector<std::uint32_t> m_mini_stream;
        std::vector<std::uint32_t> m_mini_table;
        // The walk that last stepped on each sector and mini sector, to find chains that turn
        // back on themselves.
        std::uint32_t m_walk = 0;
        std::vector<std::uint32_t> m_big_walked;
        std::vector<std::uint32_t> m_mini_walked;
    };

} // namespace

Findings survey(std::span<const std::uint8_t> bytes)
{
    Findings findings;
    Layout layout(bytes);
    if (!layout.read_header())
        return findings;
    // A sector must hold whole directory entries, or an entry would be read past its sector
    // and possibly past the file.
    if (layout.sector_size() < entry_size) {
        findings.sectors_inside = false;
        return findings;
    }
    const bool table_read = layout.read_allocation_table(findings);
    findings.sectors_inside = !layout.outside();
    if (!table_read || !findings.allocation_table_plausible)
        return findings;

    const std::uint32_t directory_start = u32(bytes, directory_start_at);
    const std::vector<std::uint32_t> directory = layout.chain(directory_start);
    if (directory.empty()) {
        findings.sectors_inside = directory_start >= first_special_sector || layout.inside(directory_start);
        return findings;
    }
    if (!std::all_of(directory.begin(), directory.end(), [&](std::uint32_t sector) { return layout.inside(sector); })) {
        findings.sectors_inside = false;
        return findings;
    }
    const auto root = layout.sector(directory.front()).first(entry_size);
    StreamSectors streams(layout, bytes, root);
    findings.sectors_inside = streams.inside();
    if (!findings.sectors_inside)
        return findings;
    const std::uint64_t slots = ((std::uint64_t { directory.size() } << layout.shift()) / entry_size) + 1;
    std::vector<bool> seen(static_cast<std::size_t>(slots));
    std::unordered_map<std::uint32_t, std::size_t> children;

    struct Visit {
        std::uint32_t entry;
        std::uint32_t parent; // no_stream for the root
        std::size_t depth;
    };
    // Walks the directory as libgsf's recursive reader does (left sibling, right sibling, then
    // the child of a storage), each entry at most once, measuring the recursion.
    std::vector<Visit> stack { { 0, no_stream, 1 } };
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        if (visit.entry == no_stream || visit.entry >= seen.size())
            continue;
        const std::uint64_t offset = std::uint64_t { visit.entry } * entry_size;
        const std::uint64_t block = offset >> layout.shift();
        if (block >= directory.size() || seen[visit.entry])
            continue;
        seen[visit.entry] = true;
        const auto data = layout.sector(directory[static_cast<std::size_t>(block)]);
        if (data.empty())
            continue;
        const auto entry = data.subspan(static_cast<std::size_t>(offset % layout.sector_size()), entry_size);
        std::uint8_t type = entry[entry_type_at];
        if (type != storage_type && type != stream_type && type != root_type)
            continue;
        if (visit.parent == no_stream)
            type = root_type;
        // libgsf leaves out an entry that claims more bytes than the file holds, and everything
        // linked below it, without a word: a file cut short would read with parts missing. Such
        // an entry, like a stream whose chain falls short of its size or reaches past the end,
        // refuses the file; the walk ends.
        if (u32(entry, entry_size_at) > layout.file_size() || (type == stream_type && !streams.inside(entry))) {
            findings.sectors_inside = false;
            return findings;
        }

        ++findings.entries;
        if (visit.parent == no_stream && visit.entry != 0)
            ++findings.orphans;
        findings.depth = std::max(findings.depth, visit.depth);
        if (visit.parent != no_stream)
            findings.widest_storage = std::max(findings.widest_storage, ++children[visit.parent]);
        if (findings.entries > max_entries || findings.depth > max_recursion_depth
            || findings.widest_storage > max_children_per_storage)
            return findings;

        // Pushed in reverse, so the left sibling's whole subtree is walked first.
        if (type != stream_type)
            stack.push_back({ u32(entry, entry_child_at), visit.entry, visit.depth + 1 });
        stack.push_back({ u32(entry, entry_right_at), visit.parent, visit.depth + 1 });
        stack.push_back({ u32(entry, entry_left_at), visit.parent, visit.depth + 1 });
    }
    return findings;
}

bool within_bounds(std::span<const std::uint8_t> bytes)
{
    const Findings findings = survey(bytes);
    return findings.allocation_table_plausible && findings.sectors_inside && findings.orphans == 0
        && findings.depth <= max_recursion_depth && findings.entries <= max_entries
        && findings.widest_storage <= max_children_per_storage;
}

} // namespace msg::census
