// Every .msg file of the shared corpus is read under the sanitisers: each gives a model whose
// attachment list and bodies agree and whose texts are valid UTF-8, or the documented nothing.
#include "msg/census.hpp"
#include "msg/msg.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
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

std::string test_name(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// What a reader of the viewer would notice first.
std::string summary(const email::Email& email)
{
    std::string text = "\"" + email.page.subject + "\" with attachments [";
    for (const auto& attachment : email.page.attachments)
        text += " " + attachment.name + " (" + std::to_string(attachment.size) + " bytes)";
    return text + " ]";
}

// Every file of the corpus, cut after every whole 512 bytes, as a partial download leaves it:
// each cut reads exactly as the whole file or gives nothing, whatever part the cut removes.
// Cuts are views of the bytes read once, so the whole corpus takes a fraction of a second.
class CutCorpusMessage : public testing::TestWithParam<std::string> { };

TEST_P(CutCorpusMessage, ReadsWholeOrNotAtAll)
{
    const auto bytes = file_bytes(corpus_folder() / GetParam());
    const auto whole = msg::read(bytes);
    for (std::size_t size = 512; size < bytes.size(); size += 512) {
        const auto cut = msg::read(std::span(bytes).first(size));
        if (!cut)
            continue;
        ASSERT_TRUE(whole) << "cut at " << size << " reads, the whole file does not";
        ASSERT_TRUE(cut->page == whole->page && cut->files == whole->files)
            << "cut at " << size << " of " << bytes.size() << " reads as " << summary(*cut) << ", the whole file as "
            << summary(*whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CutCorpusMessage, testing::ValuesIn(corpus_files()), test_name);
// Without the shared corpus there is nothing to cut.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CutCorpusMessage);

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

} // namespace
