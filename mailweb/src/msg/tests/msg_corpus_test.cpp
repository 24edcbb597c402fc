// Every .msg file of the shared corpus is read under the sanitisers: each gives a model whose
// attachment list and bodies agree and whose texts are valid UTF-8, or the documented nothing.
#include "msg/census.hpp"
#include "msg/msg.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// The whole file in one read: byte by byte through a stream iterator, the corpus's 15 MB took
// seconds under the sanitisers.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::vector<std::uint8_t> bytes(error ? 0 : static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

TEST(MsgCorpus, EveryFileReadsOrGivesNothing)
{
    const std::filesystem::path folder = std::filesystem::path(VELNOR_CORPUS_DIR) / "msg";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no corpus at " << folder;
    std::size_t models = 0;
    std::size_t nothing = 0;
    msg::census::Findings largest;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().lexically_relative(folder).string();
        const auto bytes = file_bytes(entry.path());
        const auto findings = msg::census::survey(bytes);
        largest.depth = std::max(largest.depth, findings.depth);
        largest.entries = std::max(largest.entries, findings.entries);
        largest.widest_storage = std::max(largest.widest_storage, findings.widest_storage);
        const auto email = msg::read(bytes);
        if (!email) {
            ++nothing;
            std::cout << "nothing: " << name << "\n";
            continue;
        }
        ++models;
        const email::EmailPage& page = email->page;
        ASSERT_EQ(email->files.size(), page.attachments.size()) << name;
        for (std::size_t i = 0; i < email->files.size(); ++i)
            EXPECT_EQ(email->files[i].size(), page.attachments[i].size) << name;
        for (const std::string* text : { &page.subject, &page.from, &page.to, &page.cc })
            EXPECT_TRUE(velnor::is_valid_utf8(*text)) << name;
        for (const auto* text : { &page.date, &page.html, &page.text })
            EXPECT_TRUE(!*text || velnor::is_valid_utf8(**text)) << name;
        EXPECT_EQ(email::to_json(page).front(), '{') << name;
    }
    std::cout << "msg corpus: " << models << " models, " << nothing << " nothing; deepest directory recursion "
              << largest.depth << ", most entries " << largest.entries << ", widest storage " << largest.widest_storage
              << "\n";
    RecordProperty("models", static_cast<int>(models));
    RecordProperty("nothing", static_cast<int>(nothing));
    EXPECT_GT(models, 0u);
}

// Partial downloads of files as Outlook writes them, tables and directory first: cut anywhere,
// each reads whole or not at all, never with its subject or attachments silently missing.
TEST(MsgCorpus, AFileCutShortReadsWholeOrNotAtAll)
{
    const std::filesystem::path folder = std::filesystem::path(VELNOR_CORPUS_DIR) / "msg";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no corpus at " << folder;
    for (const char* name : { "email-outlook-message-perl/plain_jpeg_attached.msg",
             "outlook-message-parser/attachments.msg", "apache-poi/cyrillic_message.msg" }) {
        const auto bytes = file_bytes(folder / name);
        const auto whole = msg::read(bytes);
        ASSERT_TRUE(whole) << name;
        for (std::size_t size = 512; size < bytes.size(); size += 256) {
            const auto email = msg::read(std::span(bytes).first(size));
            if (!email)
                continue;
            EXPECT_EQ(email->page, whole->page) << name << " cut at " << size;
            EXPECT_EQ(email->files, whole->files) << name << " cut at " << size;
        }
    }
}

std::filesystem::path corpus_folder() { return std::filesystem::path(VELNOR_CORPUS_DIR) / "msg"; }

std::vector<std::string> corpus_files()
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(corpus_folder(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            names.push_back(it->path().lexically_relative(corpus_folder()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a reader of the viewer would notice first.
std::string summary(const email::Email& email)
{
    std::string text = "\"" + email.page.subject + "\" with attachments [";
    for (const auto& attachment : email.page.attachments)
        text += " " + attachment.name + " (" + std::to_string(attachment.size) + " bytes)";
    return text + " ]";
}

// The first cut of `bytes` that reads other than the whole file does; none when every cut
// reads whole or not at all.
std::optional<std::string> first_misread_cut(const std::vector<std::uint8_t>& bytes)
{
    const auto whole = msg::read(bytes);
    for (std::size_t size = 512; size < bytes.size(); size += 512) {
        const auto cut = msg::read(std::span(bytes).first(size));
        if (!cut || (whole && cut->page == whole->page && cut->files == whole->files))
            continue;
        return "cut at " + std::to_string(size) + " of " + std::to_string(bytes.size()) + " reads as " + summary(*cut)
            + ", the whole file as " + (whole ? summary(*whole) : "nothing");
    }
    return std::nullopt;
}

// Every file of the corpus, cut after every whole 512 bytes, as a partial download leaves it:
// each cut reads exactly as the whole file or gives nothing, whatever part the cut removes. One
// row per file; the cuts are views of the bytes read once, and one process reads them all.
TEST(MsgCorpus, EveryFileCutAtEvery512BytesReadsWholeOrNotAtAll)
{
    const auto names = corpus_files();
    if (names.empty())
        GTEST_SKIP() << "no corpus at " << corpus_folder();
    std::size_t cuts = 0;
    for (const auto& name : names) {
        const auto bytes = file_bytes(corpus_folder() / name);
        cuts += bytes.size() / 512;
        const auto misread = first_misread_cut(bytes);
        EXPECT_FALSE(misread) << name << ": " << misread.value_or("");
    }
    std::cout << "msg corpus: " << names.size() << " files cut " << cuts << " times\n";
    RecordProperty("cuts", static_cast<int>(cuts));
}

// An attachment stream that claims more bytes than the cut file holds: the cut used to read
// with its subject, sender and text and no attachment at all.
TEST(MsgCorpus, ASignedMessageCutBeforeItsAttachmentEndsGivesNothing)
{
    const auto path = corpus_folder() / "outlook-message-parser" / "S_MIME test message signed.msg";
    if (!std::filesystem::is_regular_file(path))
        GTEST_SKIP() << "no corpus at " << path;
    const auto bytes = file_bytes(path);
    const auto whole = msg::read(bytes);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->page.attachments.size(), 1u);
    EXPECT_EQ(whole->page.attachments[0].name, "Attachment 1");
    EXPECT_EQ(whole->page.attachments[0].size, 55'672u);
    ASSERT_GT(bytes.size(), 19'947u);
    EXPECT_FALSE(msg::read(std::span(bytes).first(19'947)));
}

namespace cfb {

    std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
    {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
            | static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }

    constexpr std::size_t entry_type_at = 0x42;
    constexpr std::size_t entry_size_at = 0x78;
    constexpr std::uint8_t stream_type = 2;
    constexpr std::uint8_t root_type = 5;

    std::size_t sector_size(const std::vector<std::uint8_t>& bytes)
    {
        return std::size_t { 1 } << (bytes[0x1E] | bytes[0x1F] << 8);
    }

    // The offsets of the directory entries that hold stream data (streams, and the root with
    // the mini stream), found through the allocation table as a sound file lays it out.
    std::vector<std::size_t> stream_entries(const std::vector<std::uint8_t>& bytes)
    {
        const unsigned shift = bytes[0x1E] | bytes[0x1F] << 8;
        if (bytes.size() < 512 || shift < 9 || shift > 16)
            return {};
        const std::size_t sector = std::size_t { 1 } << shift;
        const auto whole = [&](std::uint32_t index) {
            const std::size_t at = std::max<std::size_t>(512, sector) + std::size_t { index } * sector;
            return at + sector <= bytes.size() ? at : 0;
        };
        std::vector<std::uint32_t> table_sectors;
        for (std::size_t i = 0; i < 109; ++i)
            table_sectors.push_back(u32(bytes, 0x4C + 4 * i));
        std::uint32_t list = u32(bytes, 0x44);
        for (std::uint32_t lists = u32(bytes, 0x48); lists > 0 && whole(list) != 0; --lists) {
            const std::size_t at = whole(list);
            for (std::size_t i = 0; i + 1 < sector / 4; ++i)
                table_sectors.push_back(u32(bytes, at + 4 * i));
            list = u32(bytes, at + sector - 4);
        }
        table_sectors.resize(std::min<std::size_t>(table_sectors.size(), u32(bytes, 0x2C)));
        std::vector<std::uint32_t> table;
        for (const std::uint32_t index : table_sectors) {
            const std::size_t at = whole(index);
            if (at == 0)
                return {};
            for (std::size_t i = 0; i < sector / 4; ++i)
                table.push_back(u32(bytes, at + 4 * i));
        }
        std::vector<std::size_t> entries;
        std::size_t steps = 0;
        for (std::uint32_t at = u32(bytes, 0x30); at < table.size() && whole(at) != 0 && steps++ < table.size();
             at = table[at]) {
            for (std::size_t entry = whole(at); entry < whole(at) + sector; entry += 128) {
                const std::uint8_t type = bytes[entry + entry_type_at];
                if ((type == stream_type || type == root_type) && u32(bytes, entry + entry_size_at) > 0)
                    entries.push_back(entry);
            }
        }
        return entries;
    }

} // namespace cfb

// Up to `count` of `items`, spread evenly over them.
template <typename T> std::vector<T> spread(const std::vector<T>& items, std::size_t count)
{
    if (items.size() <= count)
        return items;
    std::vector<T> picked;
    for (std::size_t i = 0; i < count; ++i)
        picked.push_back(items[i * items.size() / count]);
    return picked;
}

// Streams of the corpus, each with its directory entry changed to claim one byte past the last
// sector (or mini sector) of its chain, a change of two bytes inside the file: each such file
// reads exactly as the whole one or gives nothing, never with that stream silently missing.
TEST(MsgCorpus, AStreamClaimingPastItsChainReadsWholeOrNotAtAll)
{
    // Streams of each kind (big, mini) tried in a file, spread over its directory. Each edit
    // reads the whole file again, and one corpus file alone has over 9,000 streams: trying
    // all 19,500 of the corpus took five minutes under the sanitisers.
    constexpr std::size_t per_kind = 16;
    const auto names = corpus_files();
    if (names.empty())
        GTEST_SKIP() << "no corpus at " << corpus_folder();
    std::size_t edits = 0;
    std::size_t nothing = 0;
    for (const auto& name : names) {
        const auto bytes = file_bytes(corpus_folder() / name);
        const auto whole = msg::read(bytes);
        if (!whole)
            continue;
        const std::uint32_t cutoff = cfb::u32(bytes, 0x38);
        // Each a directory entry's offset and the size it is made to claim.
        std::vector<std::pair<std::size_t, std::uint64_t>> mini_claims;
        std::vector<std::pair<std::size_t, std::uint64_t>> big_claims;
        for (const std::size_t entry : cfb::stream_entries(bytes)) {
            const std::uint32_t size = cfb::u32(bytes, entry + cfb::entry_size_at);
            const bool mini = bytes[entry + cfb::entry_type_at] == cfb::stream_type && size < cutoff;
            const std::uint64_t unit = mini ? 64 : cfb::sector_size(bytes);
            const std::uint64_t claim = (size + unit - 1) / unit * unit + 1;
            // A claim across the cutoff moves the stream to the other allocation table.
            if (mini && claim >= cutoff)
                continue;
            (mini ? mini_claims : big_claims).emplace_back(entry, claim);
        }
        auto claims = spread(mini_claims, per_kind);
        for (const auto& claim : spread(big_claims, per_kind))
            claims.push_back(claim);
        for (const auto& [entry, claim] : claims) {
            auto edited = bytes;
            for (int i = 0; i < 4; ++i)
                edited[entry + cfb::entry_size_at + i] = static_cast<std::uint8_t>(claim >> (8 * i));
            ++edits;
            const auto email = msg::read(edited);
            if (!email) {
                ++nothing;
                continue;
            }
            EXPECT_TRUE(email->page == whole->page && email->files == whole->files)
                << name << ": the entry at " << entry << " claiming " << claim << " bytes reads as " << summary(*email)
                << ", the whole file as " << summary(*whole);
        }
    }
    std::cout << "msg corpus: " << edits << " streams claimed past their chains, " << nothing << " gave nothing\n";
    RecordProperty("edits", static_cast<int>(edits));
    EXPECT_GT(nothing, 0u);
}

} // namespace
