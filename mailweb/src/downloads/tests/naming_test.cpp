/*
 * Tests the rules that turn a proposed download name into one plain file-name component and then
 * into a free path in a folder. safe_name cleans and shortens the proposal, free_name and
 * create_free add the lowest free " (n)", and the results stay within NAME_LIMIT. It also fixes
 * how the remembered download folder is read from and written to its JSON setting. It covers how
 * the default folder follows HOME, then USERPROFILE, then a relative fallback, and the exact JSON
 * payload reported for a saved file.
 */
#include "downloads/files.hpp"
#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "test_files.hpp"
#include "velnor/create.hpp"
#include "velnor/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <type_traits>

using downloads::testing::Folder;
using downloads::testing::read_file;
using downloads::testing::repeat;
using downloads::testing::write_file;
using shell::Json;

namespace {

const std::string CJK = "\xE4\xB8\xAD"; // U+4E2D, three bytes
const std::string EMOJI = "\xF0\x9F\x98\x80"; // U+1F600, four bytes

struct NameCase {
    const char* label;
    std::string proposed;
    std::string expected;
};

class SafeName : public ::testing::TestWithParam<NameCase> { };

// Only safe_name makes a SafeName, so what free_name, create_free and the save dialog take has
// always been through it.
static_assert(!std::is_default_constructible_v<downloads::SafeName>);
// These checks run at compile time, so a change that lets a plain string become a SafeName breaks
// the build rather than a test.
static_assert(!std::is_constructible_v<downloads::SafeName, std::string>);
static_assert(!std::is_constructible_v<downloads::SafeName, std::string_view>);
static_assert(!std::is_constructible_v<downloads::SafeName, const char*>);
static_assert(!std::is_convertible_v<downloads::SafeName, std::string>);

// Besides the expected text, each case checks the properties every SafeName must have, and that
// running safe_name again on the result changes nothing.
TEST_P(SafeName, KeepsOnlyAPlainLastComponent)
{
    const downloads::SafeName safe = downloads::safe_name(GetParam().proposed);
    const std::string& name = safe.text();
    EXPECT_EQ(name, GetParam().expected);
    // What the type promises whatever it was made from: one plain component the file system takes.
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_LE(name.size(), downloads::NAME_LIMIT);
    EXPECT_TRUE(velnor::is_valid_utf8(name));
    // A safe name stays as it is: a name listed by the rule is saved under that same name.
    EXPECT_EQ(downloads::safe_name(name), safe);
}

// The length cases imply a 255-byte limit and a cut to 249 bytes, which leaves six bytes for "
// (999)". ascii_255 is 251+4 = 255 bytes and kept; ascii_256 is 256 and cut to 245+4 = 249. Cuts
// fall between characters: cjk_256 keeps 81*3+4 = 247 bytes, since 82 characters would give 250,
// and emoji_1000 keeps 62*4 = 248. Replacement comes before cutting: 100 three-byte U+202E become
// 104 bytes with ".txt" and are kept whole. 100 invalid bytes each become the three-byte U+FFFD
// and are cut to 83 of them.
INSTANTIATE_TEST_SUITE_P(Names, SafeName,
    ::testing::Values(
        // plain names
        NameCase { "plain", "report.pdf", "report.pdf" }, NameCase { "spaces", "my file.txt", "my file.txt" },
        NameCase { "folders", "a/b/c.txt", "c.txt" }, NameCase { "trailing_slash", "dir/", "dir" },
        NameCase { "trailing_dot", "a/.", "a" }, NameCase { "climbing", "a/../../b", "b" },
        NameCase { "absolute", "/etc/passwd", "passwd" }, NameCase { "dotfile", ".profile", ".profile" },
        // nothing usable left
        NameCase { "empty", "", "download" }, NameCase { "root", "/", "download" }, NameCase { "dot", ".", "download" },
        NameCase { "dot_dot", "..", "download" }, NameCase { "ends_in_dot_dot", "a/..", "download" },
        NameCase { "slashes", "///", "download" }, NameCase { "spaces_only", "   ", "download" },
        NameCase { "ideographic_space", "\u3000", "download" },
        NameCase { "white_space_and_controls", " \t\u00A0\u2003\u3000\n", "download" },
        NameCase { "spaces_in_a_folder", "a/  ", "download" }, NameCase { "padded_name_kept", " a ", " a " },
        // bytes that must not reach the file system as they are
        NameCase { "nul", std::string("x\0/../y", 7), "y" }, NameCase { "nul_in_name", std::string("a\0b", 3), "a_b" },
        NameCase { "dot_dot_nul", std::string("..\0", 3), ".._" },
        NameCase { "control", "tab\tnew\nline", "tab_new_line" }, NameCase { "delete", "a\x7f", "a_" },
        NameCase { "invalid_utf8", "\xff.txt", "\xEF\xBF\xBD.txt" },
        // characters that hide or disguise what a name says
        NameCase { "bidi_override", "rtl\u202Egnp.exe", "rtl_gnp.exe" },
        NameCase { "bidi_embeddings", "\u202A\u202B\u202C\u202Da", "____a" },
        NameCase { "bidi_isolates_and_marks", "\u2066a\u2069\u200E\u200F\u061C.txt", "_a____.txt" },
        NameCase { "byte_order_mark", "\uFEFFa", "_a" }, NameCase { "zero_width_space", "a\u200Bb", "a_b" },
        NameCase { "soft_hyphen", "a\u00ADb", "a_b" }, NameCase { "tag", "a\U000E0041", "a_" },
        NameCase { "c1_control", "a\u0085b", "a_b" },
        NameCase { "letters_kept", "\u00E9" + CJK + EMOJI + "\u00A0.txt", "\u00E9" + CJK + EMOJI + "\u00A0.txt" },
        // longer than the file system takes: cut between characters, the extension kept, room
        // left for " (999)"
        NameCase { "ascii_255", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf" },
        NameCase { "ascii_256", repeat("a", 252) + ".pdf", repeat("a", 245) + ".pdf" },
        NameCase { "ascii_1000_no_extension", repeat("a", 1000), repeat("a", 249) },
        NameCase { "cjk_255_no_extension", repeat(CJK, 85), repeat(CJK, 85) },
        NameCase { "cjk_256", repeat(CJK, 84) + ".pdf", repeat(CJK, 81) + ".pdf" },
        NameCase { "cjk_274", repeat(CJK, 90) + ".pdf", repeat(CJK, 81) + ".pdf" },
        NameCase { "cjk_1000_no_extension", repeat(CJK, 333) + "a", repeat(CJK, 83) },
        NameCase { "emoji_1000", repeat(EMOJI, 250), repeat(EMOJI, 62) },
        NameCase { "cut_inside_a_character", "x" + repeat(CJK, 100) + ".pdf", "x" + repeat(CJK, 81) + ".pdf" },
        NameCase { "extension_too_long_to_keep", "a." + repeat("b", 300), "a." + repeat("b", 247) },
        NameCase { "controls_replaced_first", repeat("\u202E", 100) + ".txt", repeat("_", 100) + ".txt" },
        NameCase { "invalid_utf8_long", repeat("\xff", 100), repeat("\xEF\xBF\xBD", 83) }),
    [](const auto& info) { return std::string(info.param.label); });

struct FreeCase {
    const char* label;
    std::string proposed;
    std::vector<std::string> taken;
    std::string expected;
};

class FreeName : public ::testing::TestWithParam<FreeCase> { };

// free_name takes the name itself if free, else puts " (n)" with the lowest free n before the last
// dot. A dot at the very start does not count, so ".profile" becomes ".profile (1)", while
// "notes." becomes "notes (1).".
TEST_P(FreeName, TakesTheLowestFreeNumber)
{
    Folder folder;
    for (const auto& name : GetParam().taken)
        write_file(folder / name, "x");
    // The proposal goes through safe_name first, so "x/../a.txt" is numbered as "a.txt" and ".."
    // as "download".
    auto result = downloads::free_name(folder.path(), downloads::safe_name(GetParam().proposed));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, folder / GetParam().expected);
}

// Numbered names still fit 255 bytes. 249 'a' plus ".txt" is 253, and adding " (1)" would make
// 257, so the stem is cut to 247 for exactly 255. 83 CJK characters plus ".txt" is 253, so the
// stem drops to 82 characters for 254 bytes. When the number cannot fit before the last dot, as
// with "a." plus 251 'b', it goes at the end and the text before it is cut: 2+249+4 = 255.
INSTANTIATE_TEST_SUITE_P(Numbering, FreeName,
    ::testing::Values(FreeCase { "free", "a.txt", {}, "a.txt" },
        FreeCase { "taken", "a.txt", { "a.txt" }, "a (1).txt" },
        FreeCase { "last_dot", "a.tar.gz", { "a.tar.gz" }, "a.tar (1).gz" },
        FreeCase { "leading_dot_only", ".profile", { ".profile" }, ".profile (1)" },
        FreeCase { "no_dot", "README", { "README" }, "README (1)" },
        FreeCase { "ends_in_dot", "notes.", { "notes." }, "notes (1)." },
        FreeCase { "gap", "a.txt", { "a.txt", "a (1).txt", "a (3).txt" }, "a (2).txt" },
        FreeCase { "safe_first", "x/../a.txt", { "a.txt" }, "a (1).txt" },
        FreeCase { "unusable", "..", { "download" }, "download (1)" },
        // numbered copies still fit the file system's limit
        FreeCase { "numbered_shortens_the_stem", repeat("a", 249) + ".txt", { repeat("a", 249) + ".txt" },
            repeat("a", 247) + " (1).txt" },
        FreeCase { "shortened_then_numbered", repeat("a", 996) + ".txt", { repeat("a", 245) + ".txt" },
            repeat("a", 245) + " (1).txt" },
        FreeCase {
            "numbered_cjk", repeat(CJK, 83) + ".txt", { repeat(CJK, 83) + ".txt" }, repeat(CJK, 82) + " (1).txt" },
        FreeCase { "numbered_long_extension", "a." + repeat("b", 251), { "a." + repeat("b", 251) },
            "a." + repeat("b", 249) + " (1)" }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FreeNameTaken, FoldersAndLinksCountAsTaken)
{
    Folder folder;
    std::filesystem::create_directory(folder / "a.txt");
    // A folder with the name counts as taken, just as a file does.
    EXPECT_EQ(*downloads::free_name(folder.path(), downloads::safe_name("a.txt")), folder / "a (1).txt");
    // A dangling link would lead a write to its target outside the folder.
    std::filesystem::create_symlink(folder / "nowhere" / "target", folder / "b.txt");
    // The link is taken even though nothing exists at its target.
    EXPECT_EQ(*downloads::free_name(folder.path(), downloads::safe_name("b.txt")), folder / "b (1).txt");
}

TEST(FreeNameTaken, FailsWhenEveryNumberIsTaken)
{
    Folder folder;
    write_file(folder / "a.txt", "x");
    // Creates "a (1).txt" through "a (999).txt", so together with "a.txt" every candidate is
    // taken, since numbering stops at 999.
    for (int n = 1; n <= 999; ++n)
        write_file(folder / ("a (" + std::to_string(n) + ").txt"), "x");
    const downloads::SafeName name = downloads::safe_name("a.txt");
    auto result = downloads::free_name(folder.path(), name);
    ASSERT_FALSE(result.ok());
    // The error message quotes the proposed name.
    EXPECT_NE(result.error().message.find("no free name for \"a.txt\""), std::string::npos);
    // Freeing only the highest number shows the search goes all the way to 999 before giving up.
    std::filesystem::remove(folder / "a (999).txt");
    EXPECT_EQ(*downloads::free_name(folder.path(), name), folder / "a (999).txt");
}

TEST(FreeNameTaken, ANameTakenBeforeTheCreateIsPassedOver)
{
    Folder folder;
    int calls = 0;
    // create_free picks a free name and calls the given function with its full path. When that
    // creation finds the name taken, it searches again and calls once more.
    auto created = downloads::create_free(
        folder.path(), downloads::safe_name("a.txt"), [&](const std::filesystem::path& target) {
            // The first call occupies its own target before creating, so create_file meets an
            // existing file there. create_free then has to move on to "a (1).txt" and leave the
            // other file untouched.
            if (++calls == 1)
                write_file(target, "someone else's"); // appears between the search and the create
            return velnor::create_file(target, "ours");
        });
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(*created, folder / "a (1).txt");
    EXPECT_EQ(read_file(folder / "a.txt"), "someone else's");
    EXPECT_EQ(read_file(folder / "a (1).txt"), "ours");

    // Any other failure is the answer.
    auto failed = downloads::create_free(folder.path(), downloads::safe_name("b.txt"),
        [&](const std::filesystem::path&) -> velnor::Result<void> { return velnor::Error::from_errno(EACCES); });
    // An EACCES failure is returned as it is, with no retry under another number.
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, velnor::os_error_text(EACCES));
}

struct SettingCase {
    const char* label;
    std::string bytes;
    std::optional<std::string> folder;
};

class ParseSetting : public ::testing::TestWithParam<SettingCase> { };

TEST_P(ParseSetting, OnlyAStringFolderCounts)
{
    // parse_setting yields the folder only for a whole, valid JSON object whose folder member is a
    // string, relative ones included. Anything else yields nullopt, including trailing bytes,
    // null, a top-level string and 100000 levels of nesting.
    EXPECT_EQ(downloads::parse_setting(GetParam().bytes), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Settings, ParseSetting,
    ::testing::Values(SettingCase { "string", R"({"folder":"/a/b"})", "/a/b" },
        SettingCase { "spaced", " {\n \"folder\" : \"/a\" }\n", "/a" },
        SettingCase { "relative", R"({"folder":"rel"})", "rel" },
        SettingCase { "other_members", R"({"x":1,"folder":"/a"})", "/a" },
        // ask each time
        SettingCase { "empty", "", std::nullopt },
        SettingCase { "invalid_utf8", "{\"folder\":\"\xff\"}", std::nullopt },
        SettingCase { "not_json", "{folder:", std::nullopt },
        SettingCase { "trailing", R"({"folder":"/a"}x)", std::nullopt },
        SettingCase { "array", R"(["/a"])", std::nullopt }, SettingCase { "null", R"({"folder":null})", std::nullopt },
        SettingCase { "number", R"({"folder":1})", std::nullopt }, SettingCase { "missing", R"({})", std::nullopt },
        SettingCase { "string_top", R"("/a")", std::nullopt },
        SettingCase { "deep", std::string(100000, '[') + std::string(100000, ']'), std::nullopt }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SettingText, IsCompactWithTheFolderOrNull)
{
    // Output is compact JSON: no folder becomes null, quotes are escaped, and invalid UTF-8 bytes
    // become U+FFFD.
    EXPECT_EQ(downloads::setting_text(std::nullopt), R"({"folder":null})");
    EXPECT_EQ(downloads::setting_text(std::filesystem::path("/a \"b\"")), R"({"folder":"/a \"b\""})");
    EXPECT_EQ(downloads::setting_text(std::filesystem::path("/a\xff")), "{\"folder\":\"/a\xEF\xBF\xBD\"}");
}

TEST(DefaultFolder, HomeThenUserProfileThenRelative)
{
    // No folder named by the user's desktop: those cases are the common layer's.
    unsetenv("XDG_CONFIG_HOME");
    // HOME is saved here and written back at the end, because setenv and unsetenv change the whole
    // test process.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/h", 1);
    setenv("USERPROFILE", "/u", 1);
    // HOME wins over USERPROFILE, and with neither set the folder is the relative "Downloads".
    EXPECT_EQ(downloads::folder(), std::filesystem::path("/h/Downloads"));
    unsetenv("HOME");
    EXPECT_EQ(downloads::folder(), std::filesystem::path("/u/Downloads"));
    unsetenv("USERPROFILE");
    EXPECT_EQ(downloads::folder(), std::filesystem::path("Downloads"));
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(SavedPayload, KeysInOrderAndTexts)
{
    // Keys come out as folder, name, path in that order. A bare name or an empty path gives an
    // empty folder, and "/" gives an empty folder and name with path "/".
    EXPECT_EQ(downloads::saved_payload("/home/u/Downloads/a.pdf").dump(),
        R"({"folder":"/home/u/Downloads","name":"a.pdf","path":"/home/u/Downloads/a.pdf"})");
    EXPECT_EQ(downloads::saved_payload("/a.pdf").dump(), R"({"folder":"/","name":"a.pdf","path":"/a.pdf"})");
    EXPECT_EQ(downloads::saved_payload("").dump(), R"({"folder":"","name":"","path":""})");
    EXPECT_EQ(downloads::saved_payload("a.pdf").dump(), R"({"folder":"","name":"a.pdf","path":"a.pdf"})");
    EXPECT_EQ(downloads::saved_payload("/").dump(), R"({"folder":"","name":"","path":"/"})");
    // Invalid UTF-8 in a path becomes U+FFFD in every field that contains it.
    EXPECT_EQ(downloads::saved_payload("/d\xff/x").dump(),
        "{\"folder\":\"/d\xEF\xBF\xBD\",\"name\":\"x\",\"path\":\"/d\xEF\xBF\xBD/x\"}");
}

} // namespace
