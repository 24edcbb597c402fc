// Every .eml file of the shared corpus is read under the sanitisers: each gives a model whose
// attachment list and bodies agree and whose texts are valid UTF-8, or the documented nothing.
#include "email/eml/eml.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

// Reads the file in binary mode so carriage returns reach read_eml unchanged; a file that cannot
// be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Checks one model: one file per attachment with matching sizes, valid UTF-8 in every text that is
// present, at most one of the two bodies, and JSON that starts as an object. ASSERT_EQ here leaves
// only this helper, not the calling test, so the loop goes on to the next file.
void expect_consistent(const email::Email& email, const std::string& file)
{
    const email::EmailPage& page = email.page;
    ASSERT_EQ(email.files.size(), page.attachments.size()) << file;
    for (std::size_t i = 0; i < email.files.size(); ++i)
        EXPECT_EQ(email.files[i].size(), page.attachments[i].size) << file;
    for (const std::string* text : { &page.subject, &page.from, &page.to, &page.cc })
        EXPECT_TRUE(velnor::is_valid_utf8(*text)) << file;
    // Date and the bodies are optional: an absent one passes, and a present one must be valid
    // UTF-8.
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
    // A missing corpus folder skips the test instead of failing it.
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no corpus at " << folder;
    std::size_t models = 0;
    std::size_t nothing = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const auto bytes = file_bytes(entry.path());
        // A file that gives no model is counted and printed, not failed, since nothing is an
        // allowed outcome of read_eml.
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
    // The counts go into the test report as properties as well as to standard output.
    RecordProperty("models", static_cast<int>(models));
    RecordProperty("nothing", static_cast<int>(nothing));
    // At least one model is required, so a corpus whose files all give nothing does not pass.
    EXPECT_GT(models, 0u);
}

// A corpus message with three text attachments, cut inside the last one: the page's JSON marks
// that one incomplete and neither of the others, nor anything of the whole file.
TEST(EmlCorpus, ACutFileMarksTheCutAttachmentIncomplete)
{
    const std::filesystem::path file
        = std::filesystem::path(VELNOR_CORPUS_DIR) / "eml/stalwart-mail-parser/thirdparty/015.eml";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "no corpus at " << file;
    const auto whole_bytes = file_bytes(file);
    const std::string text(whole_bytes.begin(), whole_bytes.end());
    // The cut ends 1000 bytes before the last closing delimiter, which the checks below expect to
    // fall inside the third attachment.
    const std::size_t closing = text.rfind("--=_2d98f6c3ddf4b54299ae2604b2717254--");
    ASSERT_NE(closing, std::string::npos);
    const std::vector<std::uint8_t> cut_bytes(whole_bytes.begin(), whole_bytes.begin() + (closing - 1000));

    const auto whole = email::read_eml(whole_bytes);
    const auto cut = email::read_eml(cut_bytes);
    ASSERT_TRUE(whole && cut);
    const auto whole_json = nlohmann::json::parse(email::to_json(whole->page));
    const auto cut_json = nlohmann::json::parse(email::to_json(cut->page));
    EXPECT_FALSE(whole_json.contains("incomplete"));
    EXPECT_EQ(cut_json.value("incomplete", false), true);
    ASSERT_EQ(whole_json["attachments"].size(), 3u);
    ASSERT_EQ(cut_json["attachments"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(whole_json["attachments"][i].contains("incomplete")) << i;
        // The cut keeps the names of all three attachments, in the same order.
        EXPECT_EQ(cut_json["attachments"][i]["name"], whole_json["attachments"][i]["name"]) << i;
    }
    EXPECT_FALSE(cut_json["attachments"][0].contains("incomplete"));
    EXPECT_FALSE(cut_json["attachments"][1].contains("incomplete"));
    EXPECT_EQ(cut_json["attachments"][2]["name"], "shop-mail.txt");
    EXPECT_EQ(cut_json["attachments"][2].value("incomplete", false), true);
    // The cut attachment stays listed with a smaller size rather than being dropped, and the two
    // attachments before it are byte for byte the same.
    EXPECT_LT(cut_json["attachments"][2]["size"], whole_json["attachments"][2]["size"]);
    EXPECT_EQ(cut->files[0], whole->files[0]);
    EXPECT_EQ(cut->files[1], whole->files[1]);
}

// Every corpus file with attachments cut at nine points: an attachment that differs from every
// attachment of the whole file, in name or in bytes, is marked incomplete. The one exception is
// a message that is not a multipart, where only base64 that stops mid-group tells a cut from an
// end.
TEST(EmlCorpus, NoCutAttachmentIsOfferedAsWhole)
{
    const std::filesystem::path folder = std::filesystem::path(VELNOR_CORPUS_DIR) / "eml";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no corpus at " << folder;
    std::size_t cuts = 0;
    std::size_t marked = 0;
    std::size_t unmarked_changed = 0;
    std::size_t single_part_unmarked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const auto bytes = file_bytes(entry.path());
        const auto whole = email::read_eml(bytes);
        if (!whole || whole->page.attachments.empty())
            continue;
        // Whether the message's own header (up to its first empty line) makes it a multipart.
        const std::string text(bytes.begin(), bytes.end());
        const std::string header
            = velnor::ascii_lower(text.substr(0, std::min(text.find("\n\n"), text.find("\r\n\r\n"))));
        // Any occurrence in the lowered header counts, not only one in Content-Type.
        const bool multipart = header.find("multipart/") != std::string::npos;
        for (int tenth = 1; tenth <= 9; ++tenth) {
            // Integer division sets each cut: a 1005-byte file cut at tenth 3 keeps 1005 * 3 / 10
            // = 301 bytes.
            const std::vector<std::uint8_t> cut_bytes(bytes.begin(), bytes.begin() + bytes.size() * tenth / 10);
            const auto cut = email::read_eml(cut_bytes);
            // Cuts that give no model are neither counted nor checked.
            if (!cut)
                continue;
            ++cuts;
            for (std::size_t i = 0; i < cut->page.attachments.size(); ++i) {
                const auto& attachment = cut->page.attachments[i];
                if (attachment.incomplete) {
                    ++marked;
                    // A marked attachment must come with the whole email marked incomplete.
                    EXPECT_TRUE(cut->page.incomplete) << entry.path() << " at " << tenth << "/10";
                    continue;
                }
                bool found = false;
                // An unmarked attachment passes if any attachment of the whole file has the same
                // name and the same bytes, at any position.
                for (std::size_t j = 0; j < whole->page.attachments.size() && !found; ++j)
                    found = whole->page.attachments[j].name == attachment.name && whole->files[j] == cut->files[i];
                // A changed, unmarked attachment fails only when the header makes the message a
                // multipart; otherwise it is just counted.
                if (!found && !multipart) {
                    ++single_part_unmarked;
                } else if (!found) {
                    ++unmarked_changed;
                    ADD_FAILURE() << entry.path() << " at " << tenth << "/10: " << attachment.name << " changed";
                }
            }
        }
    }
    std::cout << "eml corpus cuts: " << cuts << " read, " << marked << " attachments marked incomplete, "
              << unmarked_changed << " changed without a mark, " << single_part_unmarked
              << " of a single part changed without a mark\n";
    // At least one mark is needed over all cuts, so a corpus where no cut produced a mark fails.
    EXPECT_GT(marked, 0u);
}

} // namespace
