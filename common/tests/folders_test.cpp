/*
 * Tests how folder paths are found from the environment: the XDG base folders and folder lists,
 * the temporary folder, the parsing of user-dirs lines, the downloads folder, and the path of the
 * running program. `Environment` sets or unsets the variables a case names and restores them when
 * it goes out of scope. Because each loop iteration makes its own `Environment`, no case sees the
 * variables of the one before.
 */
#include "velnor/executable.hpp"
#include "velnor/testing/scratch_folder.hpp"
#include "velnor/user_folders.hpp"
#include "velnor/xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdlib.h>

namespace fs = std::filesystem;
using Folders = std::vector<fs::path>;

namespace {

// Sets the variables a test names and puts every one of them back as it was afterwards.
class Environment {
public:
    // A null value unsets the variable; the previous value is saved first either way, so the
    // destructor can restore it.
    Environment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied because the pointer from `getenv` may not stay valid after
            // later `setenv` calls.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the same variables a second time when it is destroyed.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    // Maps each variable name to the value it had before, where an empty entry means it was unset.
    std::map<std::string, std::optional<std::string>> m_saved;
};

using Base = std::function<std::optional<fs::path>()>;

TEST(Xdg, BaseFoldersTakeOnlyAbsoluteValues)
{
    struct Case {
        const char* name;
        Base folder;
        const char* variable;
        const char* value; // null: unset
        const char* home;
        std::optional<fs::path> expected;
    };
    // A relative or empty value is ignored in favor of HOME plus a fixed suffix. For example,
    // "config" with HOME "/home/u" gives "/home/u/.config". When HOME is unset, empty or relative,
    // there is no fallback at all.
    const Case cases[] = {
        { "config set", velnor::xdg::config_home, "XDG_CONFIG_HOME", "/x/config", "/home/u", "/x/config" },
        { "config set without a home", velnor::xdg::config_home, "XDG_CONFIG_HOME", "/x/config", nullptr, "/x/config" },
        { "config unset", velnor::xdg::config_home, "XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config" },
        { "config empty", velnor::xdg::config_home, "XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config" },
        { "config relative", velnor::xdg::config_home, "XDG_CONFIG_HOME", "config", "/home/u", "/home/u/.config" },
        { "cache relative", velnor::xdg::cache_home, "XDG_CACHE_HOME", "relative", "/home/u", "/home/u/.cache" },
        { "cache set", velnor::xdg::cache_home, "XDG_CACHE_HOME", "/c", "/home/u", "/c" },
        { "data unset", velnor::xdg::data_home, "XDG_DATA_HOME", nullptr, "/home/u", "/home/u/.local/share" },
        { "data set", velnor::xdg::data_home, "XDG_DATA_HOME", "/d", "/home/u", "/d" },
        { "state unset", velnor::xdg::state_home, "XDG_STATE_HOME", nullptr, "/home/u", "/home/u/.local/state" },
        { "state set", velnor::xdg::state_home, "XDG_STATE_HOME", "/s", nullptr, "/s" },
        // Without a usable home folder there is no default.
        { "no home", velnor::xdg::config_home, "XDG_CONFIG_HOME", nullptr, nullptr, std::nullopt },
        { "home empty", velnor::xdg::data_home, "XDG_DATA_HOME", nullptr, "", std::nullopt },
        { "home relative", velnor::xdg::state_home, "XDG_STATE_HOME", "state", "home", std::nullopt },
        // The runtime folder has no default at all.
        { "runtime set", velnor::xdg::runtime_dir, "XDG_RUNTIME_DIR", "/run/user/1000", "/home/u", "/run/user/1000" },
        { "runtime unset", velnor::xdg::runtime_dir, "XDG_RUNTIME_DIR", nullptr, "/home/u", std::nullopt },
        { "runtime empty", velnor::xdg::runtime_dir, "XDG_RUNTIME_DIR", "", "/home/u", std::nullopt },
        { "runtime relative", velnor::xdg::runtime_dir, "XDG_RUNTIME_DIR", "relative/run", "/home/u", std::nullopt },
    };
    for (const auto& c : cases) {
        // HOME is set in every case, because the defaults are built from it.
        Environment environment { { c.variable, c.value }, { "HOME", c.home } };
        EXPECT_EQ(c.folder(), c.expected) << c.name;
    }
}

TEST(Xdg, FolderListsKeepTheirAbsoluteEntries)
{
    struct Case {
        const char* name;
        std::function<Folders()> folders;
        const char* variable;
        const char* value;
        Folders expected;
    };
    // These are the defaults used when the list is unset or empty, or when it holds only relative
    // entries.
    const Folders data_default { "/usr/local/share", "/usr/share" };
    // ":/a::share:/b:" splits into "", "/a", "", "share", "/b" and "". Only the two absolute
    // entries survive, in their order.
    const Case cases[] = {
        { "data unset", velnor::xdg::data_dirs, "XDG_DATA_DIRS", nullptr, data_default },
        { "data empty", velnor::xdg::data_dirs, "XDG_DATA_DIRS", "", data_default },
        { "data in order", velnor::xdg::data_dirs, "XDG_DATA_DIRS", "/b:/a", { "/b", "/a" } },
        { "data without empty and relative entries", velnor::xdg::data_dirs, "XDG_DATA_DIRS",
            ":/a::share:/b:", { "/a", "/b" } },
        { "data only relative", velnor::xdg::data_dirs, "XDG_DATA_DIRS", "share:other", data_default },
        { "config unset", velnor::xdg::config_dirs, "XDG_CONFIG_DIRS", nullptr, { "/etc/xdg" } },
        { "config set", velnor::xdg::config_dirs, "XDG_CONFIG_DIRS", "/opt/xdg:/etc/xdg", { "/opt/xdg", "/etc/xdg" } },
    };
    for (const auto& c : cases) {
        Environment environment { { c.variable, c.value } };
        EXPECT_EQ(c.folders(), c.expected) << c.name;
    }
}

TEST(Xdg, TemporaryFolderTakesOnlyAnAbsoluteTmpdir)
{
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        { nullptr, "/tmp" },
        { "", "/tmp" },
        { "relative/tmp", "/tmp" },
        { "/var/scratch", "/var/scratch" },
    };
    for (const auto& c : cases) {
        Environment environment { { "TMPDIR", c.value } };
        // A null `char*` cannot be streamed, so an unset value is labelled "(unset)".
        EXPECT_EQ(velnor::xdg::temporary(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(UserFolder, ReadsTheLinesOfUserDirs)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<fs::path> home;
        std::optional<fs::path> expected;
    };
    // This is a line for another key, placed before the target key to show that unrelated lines
    // are skipped.
    const std::string other = "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
    // `$HOME` is replaced only when it forms the whole first component. A trailing slash is
    // dropped, and backslash escapes a quote, a dollar sign or another backslash. Anything
    // malformed, relative or left after the closing quote yields no folder.
    const Case cases[] = {
        // valid
        { "under home", other + "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/home/u", "/home/u/Fetched" },
        { "absolute", "XDG_DOWNLOAD_DIR=\"/data/in\"", std::nullopt, "/data/in" },
        { "home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u", "/home/u" },
        { "trailing slash", "XDG_DOWNLOAD_DIR=\"/data/in/\"", std::nullopt, "/data/in" },
        { "escapes", R"(XDG_DOWNLOAD_DIR="$HOME/a \"b\" \$c \\d")", "/home/u", "/home/u/a \"b\" $c \\d" },
        { "the last line wins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", std::nullopt,
            "/second" },
        // tolerated
        { "blanks around", "  XDG_DOWNLOAD_DIR = \"/spaced\"  ", std::nullopt, "/spaced" },
        { "comments and other lines", "# XDG_DOWNLOAD_DIR=\"/no\"\n" + other + "XDG_DOWNLOAD_DIR=\"/yes\"",
            std::nullopt, "/yes" },
        // malformed or absent: none
        { "absent", other, "/home/u", std::nullopt },
        { "empty", "", "/home/u", std::nullopt },
        { "relative", "XDG_DOWNLOAD_DIR=\"Downloads\"", "/home/u", std::nullopt },
        { "unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads", "/home/u", std::nullopt },
        { "unterminated", "XDG_DOWNLOAD_DIR=\"/data", "/home/u", std::nullopt },
        { "text after the quote", "XDG_DOWNLOAD_DIR=\"/data\" x", "/home/u", std::nullopt },
        { "a longer name", "XDG_DOWNLOAD_DIRS=\"/data\"", "/home/u", std::nullopt },
        { "another variable after $HOME", "XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", "/home/u", std::nullopt },
        { "under home without one", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", std::nullopt, std::nullopt },
    };
    // `user_folder` parses the text it is given directly; no file is read here.
    for (const auto& c : cases)
        EXPECT_EQ(velnor::user_folder(c.text, "XDG_DOWNLOAD_DIR", c.home), c.expected) << c.name;
}

TEST(DownloadsFolder, TheUserFolderElseHomeDownloads)
{
    const velnor::testing::ScratchFolder scratch("velnor-folders");
    const fs::path root = scratch.path();
    fs::create_directories(root / "named");
    // The "named" config maps downloads under `$HOME`, while "unnamed" names only the music
    // folder. Below, "pipe" puts a FIFO where the file would be.
    std::ofstream(root / "named" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    fs::create_directories(root / "unnamed");
    std::ofstream(root / "unnamed" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    fs::create_directories(root / "pipe");
    // A FIFO where the file is expected must lead to the fallback rather than block the read.
    ASSERT_EQ(::mkfifo((root / "pipe" / "user-dirs.dirs").c_str(), 0600), 0);
    const std::string named = (root / "named").string();
    const std::string unnamed = (root / "unnamed").string();
    const std::string pipe = (root / "pipe").string();
    struct Case {
        const char* name;
        const char* config;
        const char* home;
        const char* profile;
        fs::path expected;
    };
    const Case cases[] = {
        { "named by the user's desktop", named.c_str(), "/h", nullptr, "/h/Fetched" },
        { "not named there", unnamed.c_str(), "/h", nullptr, "/h/Downloads" },
        { "no such file", "/nonexistent", "/h", nullptr, "/h/Downloads" },
        { "no regular file", pipe.c_str(), "/h", nullptr, "/h/Downloads" },
        { "home over profile", nullptr, "/h", "/u", "/h/Downloads" },
        { "profile without home", nullptr, nullptr, "/u", "/u/Downloads" },
        { "neither", nullptr, nullptr, nullptr, "Downloads" },
        // The one home rule: a HOME that is not absolute names no place.
        { "relative home", nullptr, "h", nullptr, "Downloads" },
        { "relative home, profile", nullptr, "h", "/u", "/u/Downloads" },
    };
    for (const auto& c : cases) {
        // `XDG_CONFIG_HOME` points the lookup at one of the prepared folders. `USERPROFILE` is
        // used only when HOME is unset or relative, and with neither set the result is the
        // relative "Downloads".
        Environment environment { { "XDG_CONFIG_HOME", c.config }, { "HOME", c.home }, { "USERPROFILE", c.profile } };
        EXPECT_EQ(velnor::downloads_folder(), c.expected) << c.name;
    }
    fs::remove_all(root);
}

TEST(RunningExecutable, IsThisTestProgram)
{
    auto self = velnor::running_executable();
    ASSERT_TRUE(self.ok()) << self.error().message;
    EXPECT_TRUE(self->is_absolute());
    // The expected name is this test program's own file name, so the check depends on the build
    // target being named "common_tests".
    EXPECT_EQ(self->filename(), "common_tests");
}

} // namespace
