/*
 * Tests the file helpers that replace a file's content, create a file only where no name exists,
 * and read a file up to a size bound. Each test runs in its own scratch folder from the `Files`
 * fixture. Table cases wipe and recreate that folder first, so `names()` sees only what the case
 * left behind. `with_file_size_limit` makes a write fail partway with `EFBIG`. That lets the tests
 * check that a failed write leaves the old content in place and no temporary file beside it.
 */
#include "velnor/create.hpp"
#include "velnor/file.hpp"
#include "velnor/replace.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velnor::ErrorKind;

namespace {

class Files : public ::testing::Test {
protected:
    // Every helper takes a plain name and resolves it under the scratch root, so "folder/inside"
    // reaches into a subfolder.
    fs::path path(const std::string& name) const { return m_root / name; }

    void write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are on disk before the code under test runs.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        // A missing file leaves the stream failed, so the result is an empty string rather than an
        // error.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The names in the folder, so that a temporary file left behind shows.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_root))
            found.push_back(entry.path().filename().string());
        // `directory_iterator` yields entries in no set order; sorting lets tests compare against
        // a fixed vector.
        std::sort(found.begin(), found.end());
        return found;
    }

    velnor::testing::ScratchFolder m_folder { "velnor-files" };
    // This is initialized from `m_folder`, so it must stay declared after it, because members
    // initialize in declaration order.
    const fs::path m_root = m_folder.path();
};

// Runs `write` where no file may grow beyond `limit` bytes, so that a write fails halfway.
template <typename Result> Result with_file_size_limit(rlim_t limit, const std::function<Result()>& write)
{
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default `SIGXFSZ` ends the process when a write passes the limit; ignoring it makes the
    // write return `EFBIG` instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit stays as it was, so the old limits can be set
    // back.
    rlimit small = old;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Result result = write();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return result;
}

// At 255 bytes this name leaves no room to build a longer name beside it, so a replace must still
// succeed with it.
const std::string LONG_NAME(255, 'n');

// ---- replacing ----------------------------------------------------------------------------------

TEST_F(Files, ReplaceWritesWholeAndLeavesNothingBeside)
{
    // `before` holds the target's content before the replace; when it is empty the case starts
    // with no file at the target.
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::string> before; // none: no file there
    };
    const Case cases[] = {
        { "new file", "a.txt", std::nullopt },
        { "over an old file", "b.txt", "old content, longer than the new" },
        { "a name as long as the file system takes", LONG_NAME, "old" },
    };
    for (const auto& c : cases) {
        fs::remove_all(m_root);
        fs::create_directory(m_root);
        if (c.before)
            write(c.target, *c.before);
        auto replaced = velnor::replace_file(path(c.target), "new");
        ASSERT_TRUE(replaced.ok()) << c.name << ": " << replaced.error().message;
        EXPECT_EQ(read(c.target), "new") << c.name;
        // Exactly one entry means the replace left no temporary file behind.
        EXPECT_EQ(names(), std::vector<std::string> { c.target }) << c.name;
        // The new file must be owner read/write only (0600), whatever mode an old file under that
        // name had.
        EXPECT_EQ(
            fs::status(path(c.target)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
    }
}

TEST_F(Files, AFailedReplaceKeepsTheOldContent)
{
    struct Case {
        const char* name;
        std::function<velnor::Result<void>()> replace;
        ErrorKind kind;
        std::string message;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        { "the write fails halfway",
            [&] {
                // Only 4 bytes may be written, but "a new content" has 13, so the write stops
                // partway and fails with `EFBIG`, which maps to `TooLarge`.
                return with_file_size_limit<velnor::Result<void>>(
                    4, [&] { return velnor::replace_file(path("a.txt"), "a new content"); });
            },
            ErrorKind::TooLarge, velnor::os_error_text(EFBIG), { "a.txt" } },
        { "a folder at the name",
            [&] {
                fs::create_directories(path("folder"));
                write("folder/inside", "kept");
                // Replacing a folder must fail with `EISDIR` and leave the folder and its content
                // as they were.
                return velnor::replace_file(path("folder"), "x");
            },
            ErrorKind::Invalid, velnor::os_error_text(EISDIR), { "a.txt", "folder" } },
        { "no such folder", [&] { return velnor::replace_file(path("missing/a.txt"), "x"); }, ErrorKind::NotFound,
            velnor::os_error_text(ENOENT), { "a.txt" } },
    };
    for (const auto& c : cases) {
        fs::remove_all(m_root);
        fs::create_directory(m_root);
        // Every case starts from the same old file, so the check below that "old" survives applies
        // to each failure.
        write("a.txt", "old");
        auto replaced = c.replace();
        ASSERT_FALSE(replaced.ok()) << c.name;
        EXPECT_EQ(replaced.error().kind, c.kind) << c.name;
        EXPECT_EQ(replaced.error().message, c.message) << c.name;
        EXPECT_EQ(read("a.txt"), "old") << c.name;
        EXPECT_EQ(names(), c.left) << c.name;
        if (fs::exists(path("folder"))) {
            EXPECT_EQ(read("folder/inside"), "kept") << c.name;
        }
    }

    // Dropped before it was committed.
    {
        // The folder is not reset after the loop; its last case leaves only "a.txt" holding "old",
        // and this block relies on that.
        auto replacement = velnor::Replacement::begin(path("a.txt"));
        ASSERT_TRUE(replacement.ok());
        // The raw POSIX write puts a byte into the pending file; the block then ends without a
        // commit, which must discard it.
        EXPECT_EQ(::write(replacement->fd(), "x", 1), 1);
    }
    EXPECT_EQ(read("a.txt"), "old");
    EXPECT_EQ(names(), std::vector<std::string> { "a.txt" });
}

// ---- creating only where nothing is -----------------------------------------------------------

TEST_F(Files, CreateRefusesWhateverIsThere)
{
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string target;
        std::optional<ErrorKind> refused; // none: created
    };
    const Case cases[] = {
        { "nothing there", [] {}, "a.bin", std::nullopt },
        { "a file", [&] { write("a.bin", "theirs"); }, "a.bin", ErrorKind::Exists },
        { "a folder", [&] { fs::create_directory(path("a.bin")); }, "a.bin", ErrorKind::Exists },
        // Not through a link either, even one that leads nowhere yet.
        { "a dangling link", [&] { fs::create_symlink(path("target"), path("a.bin")); }, "a.bin", ErrorKind::Exists },
        { "no such folder", [] {}, "missing/a.bin", ErrorKind::NotFound },
    };
    for (const auto& c : cases) {
        // Each case runs twice: `claim_name` takes the name with an empty file, and `create_file`
        // writes bytes into a new file.
        for (bool claim : { false, true }) {
            fs::remove_all(m_root);
            fs::create_directory(m_root);
            c.before();
            // The explicit length of 4 keeps the leading NUL. The `const char*` constructor would
            // stop at it and yield an empty string, which would make the two calls
            // indistinguishable.
            const std::string bytes = claim ? "" : std::string("\0one", 4);
            auto created = claim ? velnor::claim_name(path(c.target)) : velnor::create_file(path(c.target), bytes);
            EXPECT_EQ(created.ok(), !c.refused) << c.name;
            if (c.refused) {
                // This stops the case before `error()` is read on a result that unexpectedly
                // succeeded.
                ASSERT_FALSE(created.ok());
                EXPECT_EQ(created.error().kind, *c.refused) << c.name;
                EXPECT_FALSE(fs::exists(path("target"))) << c.name;
            } else {
                EXPECT_EQ(read(c.target), bytes) << c.name;
            }
        }
    }
    write("theirs", "theirs");
    // The refusal carries the system's message in the `os_error_text` form, and the existing
    // content stays untouched.
    EXPECT_EQ(velnor::create_file(path("theirs"), "x").error().message, "File exists (os error 17)");
    EXPECT_EQ(read("theirs"), "theirs");
}

TEST_F(Files, ACreatedFileThatFailsIsRemovedButNeverAnotherOne)
{
    // A write that fails halfway leaves nothing under the name.
    auto created = with_file_size_limit<velnor::Result<void>>(
        4, [&] { return velnor::create_file(path("a.bin"), "longer than four"); });
    // The 16-byte content exceeds the 4-byte limit, so the write fails and the half-written file
    // must be removed.
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind, ErrorKind::TooLarge);
    EXPECT_TRUE(names().empty());

    // A file that took the name meanwhile is not ours to remove.
    {
        auto file = velnor::NewFile::create(path("b.bin"));
        ASSERT_TRUE(file.ok());
        write("other", "theirs");
        // Another file is renamed onto the name while the `NewFile` is still open. When it is
        // dropped at the end of the block, its cleanup must leave the newcomer in place.
        fs::rename(path("other"), path("b.bin"));
    }
    EXPECT_EQ(read("b.bin"), "theirs");
}

// ---- reading up to a bound ----------------------------------------------------------------------

TEST_F(Files, BoundedReadTakesOnlyRegularFilesWithinTheLimit)
{
    write("five", "12345");
    fs::create_directory(path("folder"));
    // Opening a FIFO for reading would block until a writer appears, so it tests that
    // `read_bounded` refuses non-regular files.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::optional<std::string> content;
        ErrorKind kind;
    };
    // The limit is inclusive: the 5-byte file is read at limit 5 and refused at limit 4.
    const Case cases[] = {
        { "within", path("five"), 6, "12345", {} },
        { "exactly at the limit", path("five"), 5, "12345", {} },
        { "one byte over", path("five"), 4, std::nullopt, ErrorKind::TooLarge },
        { "a folder", path("folder"), 100, std::nullopt, ErrorKind::Invalid },
        // Never waits for a writer.
        { "a pipe", path("pipe"), 100, std::nullopt, ErrorKind::Invalid },
        { "missing", path("missing"), 100, std::nullopt, ErrorKind::NotFound },
    };
    for (const auto& c : cases) {
        auto text = velnor::read_bounded(c.path, c.limit);
        // A result must be ok exactly when content is expected.
        ASSERT_EQ(text.ok(), c.content.has_value()) << c.name;
        if (c.content)
            EXPECT_EQ(*text, *c.content) << c.name;
        else
            EXPECT_EQ(text.error().kind, c.kind) << c.name << ": " << text.error().message;
    }
    // A file the kernel makes as it is read reports no size, yet is read whole.
    auto status = velnor::read_bounded("/proc/self/status", 64 * 1024);
    ASSERT_TRUE(status.ok());
    // `rfind` with position 0 checks that the text starts with "Name:", which is the first field
    // of that file.
    EXPECT_EQ(status->rfind("Name:", 0), 0u);
    // The template argument chooses the container; the same bounded read returns raw bytes instead
    // of a string.
    auto bytes = velnor::read_bounded<std::vector<std::uint8_t>>(path("five"), 5);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t> { '1', '2', '3', '4', '5' }));
}

} // namespace
