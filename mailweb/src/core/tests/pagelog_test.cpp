/*
 * Tests the page log writer using a scratch folder that stands in for the home directory. Each
 * test calls pagelog::write and then either reads the file it produced or lists every file under
 * the root. SetUp points HOME at root/home and clears XDG_STATE_HOME and USERPROFILE, so by
 * default the log lands under home/.local/state. The Location test sets those variables itself for
 * each case. A record is expected to be a decimal seconds count, one space, the text with every CR
 * and every LF replaced by " | ", and then a newline.
 */
#include "core/pagelog.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A private folder standing in for the user's home, with the log's variables cleared.
class PageLog : public testing::Test {
protected:
    void SetUp() override
    {
        // A fresh scratch folder per test keeps logs from earlier tests out of the files() listing
        // and the size checks.
        m_scratch.emplace("velnor-pagelog");
        m_root = m_scratch->path();
        fs::create_directories(m_root / "home");
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("USERPROFILE");
    }
    // Resetting the optional destroys the scratch folder before the next test's SetUp makes a new
    // one.
    void TearDown() override { m_scratch.reset(); }

    // The default location, used when only HOME is set, which is the state SetUp leaves.
    fs::path log() const { return m_root / "home/.local/state/io.velnor.mail/page.log"; }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Whole seconds since the epoch, which is the unit the record's leading number is compared in.
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Every file under the root, as paths relative to it.
    std::vector<std::string> files() const
    {
        std::vector<std::string> found;
        // Only non-directory entries are kept, so folders that write creates, and the emptied cwd
        // folder in Location, never count as files.
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            if (!entry.is_directory())
                found.push_back(fs::relative(entry.path(), m_root).string());
        }
        return found;
    }

    std::optional<velnor::testing::ScratchFolder> m_scratch;
    fs::path m_root;
};

TEST_F(PageLog, Records)
{
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    // Each CR and each LF becomes " | " on its own. "a\r\nb" therefore gives "a |  | b", with two
    // separators and a double space between them. "\na\rb\n" gives " | a | b | ". The multibyte
    // sequences in the fifth case are logged unchanged.
    const Case cases[] = {
        { "plain", "error x", "error x" },
        { "CR LF is two separators", "a\r\nb", "a |  | b" },
        { "lone LF and CR", "\na\rb\n", " | a | b | " },
        { "empty", "", "" },
        { "other line separators pass",
            "a\xE2\x80\xA8"
            "b\xC2\x85"
            "c",
            "a\xE2\x80\xA8"
            "b\xC2\x85"
            "c" },
        { "tabs and quotes untouched", "\t\"x\"\\", "\t\"x\"\\" },
    };
    for (const auto& c : cases) {
        // Each case starts from a missing file, so the whole file read back is exactly one record.
        fs::remove(log());
        // Reading the clock before and after the write brackets the timestamp. This allows for a
        // second boundary passing during the write.
        const auto before = now();
        pagelog::write(c.text);
        const auto after = now();
        const auto record = read(log());
        ASSERT_FALSE(record.empty()) << c.name;
        const auto space = record.find(' ');
        ASSERT_NE(space, std::string::npos) << c.name;
        // Everything before the first space must parse as the seconds count. Case texts may
        // contain spaces, but only after that point.
        const auto seconds = std::stoll(record.substr(0, space));
        EXPECT_GE(seconds, before) << c.name;
        EXPECT_LE(seconds, after) << c.name;
        EXPECT_EQ(record.substr(space + 1), c.logged + "\n") << c.name;
    }
}

TEST_F(PageLog, AppendsOneLinePerRecord)
{
    pagelog::write("one");
    pagelog::write("two\nlines");
    // The two records must land on two lines. The LF inside "two\nlines" must not split the second
    // record.
    std::istringstream lines(read(log()));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);)
        texts.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(texts, (std::vector<std::string> { "one", "two | lines" }));
}

TEST_F(PageLog, StartsOverPastOneMebibyte)
{
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool kept;
    };
    // The file is started over only when its existing size is strictly above 1048576 bytes. At
    // exactly 1048576 the new record is appended after the old bytes.
    const Case cases[] = {
        { "small", 10, true },
        { "exactly 1 MiB stays", 1048576, true },
        { "one byte more starts over", 1048577, false },
        { "far larger starts over", 3 * 1048576, false },
    };
    for (const auto& c : cases) {
        fs::create_directories(log().parent_path());
        {
            // The inner scope closes and flushes the filler file before write reads its size.
            std::ofstream(log(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'o');
        }
        pagelog::write("next");
        const auto text = read(log());
        // When the old content is kept, the new record begins right after the c.size filler bytes.
        // When the file starts over, the record is the whole file.
        const auto record = text.substr(c.kept ? c.size : 0);
        EXPECT_EQ(text.size(), (c.kept ? c.size : 0) + record.size()) << c.name;
        if (c.kept) {
            EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'o')) << c.name;
        }
        EXPECT_EQ(record.substr(record.find(' ')), " next\n") << c.name;
        // No 'o' filler may survive in the record. This shows that starting over removes the old
        // content instead of appending to it.
        EXPECT_EQ(record.find('o'), std::string::npos) << c.name;
    }
}

TEST_F(PageLog, Location)
{
    struct Case {
        const char* name;
        // An absolute value given as "/state" is placed under the scratch root. Any other value is
        // set as it is written.
        const char* state; // XDG_STATE_HOME under the root; nullptr: unset
        bool home;
        const char* file; // where the log lands, none when nowhere
    };
    const Case cases[] = {
        { "state folder", "/state", true, "state/io.velnor.mail/page.log" },
        { "state folder without home", "/state", false, "state/io.velnor.mail/page.log" },
        { "home", nullptr, true, "home/.local/state/io.velnor.mail/page.log" },
        { "empty state folder ignored", "", true, "home/.local/state/io.velnor.mail/page.log" },
        { "relative state folder ignored", "relative", true, "home/.local/state/io.velnor.mail/page.log" },
        { "neither", nullptr, false, nullptr },
    };
    // The working directory is restored at the end, because it is process-wide state.
    const auto cwd = fs::current_path();
    fs::create_directories(m_root / "cwd");
    // Any log that write places relative to the working directory lands inside the root, where
    // files() will catch it.
    fs::current_path(m_root / "cwd");
    for (const auto& c : cases) {
        // Removing both folders each round keeps the previous case's log out of this case's
        // listing.
        fs::remove_all(m_root / "state");
        fs::remove_all(m_root / "home");
        if (c.state) {
            // c.state is "" for the empty case, so c.state[0] is not '/' and an empty
            // XDG_STATE_HOME is set. It must be ignored like the relative one.
            const std::string value = c.state[0] == '/' ? (m_root.string() + c.state) : c.state;
            ::setenv("XDG_STATE_HOME", value.c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        if (c.home)
            ::setenv("HOME", (m_root / "home").c_str(), 1);
        else
            ::unsetenv("HOME");
        // The old home variable of another platform no longer places the log.
        ::setenv("USERPROFILE", (m_root / "profile").c_str(), 1);
        pagelog::write("where");
        // Exactly one file must exist at the expected place, or none at all in the "neither" case.
        // A log under profile or cwd would show up here as an extra entry.
        EXPECT_EQ(files(), c.file ? std::vector<std::string> { c.file } : std::vector<std::string> {}) << c.name;
    }
    fs::current_path(cwd);
}

TEST_F(PageLog, OrdinaryPermissions)
{
    // Under umask 022 the expected modes are 0644 for the file and 0755 for its folder. The umask
    // is process-wide, so it is put back right after the write.
    const auto old = ::umask(022);
    pagelog::write("x");
    ::umask(old);
    struct stat info { };
    ASSERT_EQ(::stat(log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(log().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(PageLog, FailuresAreSilent)
{
    // The log's name taken by a folder: nothing is written and nothing breaks.
    fs::create_directories(log());
    // The test passes only if write returns without throwing while its target path is a directory.
    pagelog::write("lost");
    EXPECT_TRUE(fs::is_directory(log()));
    fs::remove(log());
    // The state folder is a file: no folder can be made under it.
    fs::remove_all(m_root / "home/.local");
    {
        // A plain file named .local makes it impossible to create .local/state beneath it.
        std::ofstream(m_root / "home/.local") << "file";
    }
    pagelog::write("lost");
    // The blocking file must keep its contents, so write must not replace or append to it.
    EXPECT_EQ(read(m_root / "home/.local"), "file");
}

} // namespace
