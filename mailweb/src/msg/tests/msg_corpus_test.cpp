// Every .msg file of the shared corpus is read under the sanitisers: each gives a model whose
// attachment list and bodies agree and whose texts are valid UTF-8, or the documented nothing.
#include "msg/census.hpp"
#include "msg/msg.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <vector>

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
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

} // namespace
