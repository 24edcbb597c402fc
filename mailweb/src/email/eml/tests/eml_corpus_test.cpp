// Every .eml file of the shared corpus is read under the sanitisers: each gives a model whose
// attachment list and bodies agree and whose texts are valid UTF-8, or the documented nothing.
#include "email/eml/eml.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void expect_consistent(const email::Email& email, const std::string& file)
{
    const email::EmailPage& page = email.page;
    ASSERT_EQ(email.files.size(), page.attachments.size()) << file;
    for (std::size_t i = 0; i < email.files.size(); ++i)
        EXPECT_EQ(email.files[i].size(), page.attachments[i].size) << file;
    for (const std::string* text : { &page.subject, &page.from, &page.to, &page.cc })
        EXPECT_TRUE(velnor::is_valid_utf8(*text)) << file;
    for (const auto* text : { &page.date, &page.html, &page.text })
        EXPECT_TRUE(!*text || velnor::is_valid_utf8(**text)) << file;
    for (const auto& attachment : page.attachments)
        EXPECT_TRUE(velnor::is_valid_utf8(attachment.name) && velnor::is_valid_utf8(attachment.mime)) << file;
    EXPECT_FALSE(page.html && page.text) << file;
    EXPECT_EQ(email::to_json(page).front(), '{') << file;
}

TEST(EmlCorpus, EveryFileReadsOrGivesNothing)
{
    const std::filesystem::path folder = std::filesystem::path(VELNOR_CORPUS_DIR) / "eml";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no corpus at " << folder;
    std::size_t models = 0;
    std::size_t nothing = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const auto bytes = file_bytes(entry.path());
        const auto email = email::read_eml(bytes);
        if (!email) {
            ++nothing;
            std::cout << "nothing: " << entry.path().lexically_relative(folder).string() << "\n";
            continue;
        }
        ++models;
        expect_consistent(*email, entry.path().string());
    }
    std::cout << "eml corpus: " << models << " models, " << nothing << " nothing\n";
    RecordProperty("models", static_cast<int>(models));
    RecordProperty("nothing", static_cast<int>(nothing));
    EXPECT_GT(models, 0u);
}

} // namespace
