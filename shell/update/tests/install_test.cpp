// Extraction of hostile archives, writes that fail part-way, the executable and layout checks,
// the swap of install prefixes, and what a start does with an interrupted install's folders.
// Archives are made here with the archive library's own writer.

#include "shell/update.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace update = shell::update;
using Bytes = std::vector<std::uint8_t>;

// Paths relative to a prefix: EXECUTABLE is where an install must find a regular executable file,
// and DESKTOP_ENTRY with ICON complete a tree that LAYOUT accepts.
constexpr const char* EXECUTABLE = "bin/velnor-mailweb";
constexpr const char* DESKTOP_ENTRY = "share/applications/io.velnor.mail.desktop";
constexpr const char* ICON = "share/icons/hicolor/48x48/apps/io.velnor.mail.png";
// Passed to every install_archive call; the Staged table and ATreeWithoutTheDesktopEntryIsRefused
// show which files beyond the program it admits.
const update::Layout LAYOUT { "io.velnor.mail", { "velnor-mailweb" } };

// One entry to write into a test archive; make_archive maps each kind to the matching libarchive
// file type.
struct Entry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, Device };
    Kind kind = Kind::File;
    std::string name;
    std::string data; // a file's contents, or a link's target
    // Written as the entry's permission bits, so rows can ask for setuid, setgid or zero bits.
    unsigned mode = 0644;
};

Entry file(std::string name, std::string data, unsigned mode = 0644)
{
    return { Entry::Kind::File, std::move(name), std::move(data), mode };
}
Entry folder(std::string name) { return { Entry::Kind::Folder, std::move(name), {}, 0755 }; }
// A link carries mode 0777 and stores its target in data.
Entry symlink(std::string name, std::string target)
{
    return { Entry::Kind::Symlink, std::move(name), std::move(target), 0777 };
}
// Written as a regular-file entry with a hard-link target and no size set, so make_archive writes
// no contents for it.
Entry hardlink(std::string name, std::string target)
{
    return { Entry::Kind::Hardlink, std::move(name), std::move(target), 0644 };
}

// libarchive's write callback: appends each block to the Bytes passed at open and reports the full
// length, so every write counts as complete.
la_ssize_t append_cb(archive*, void* out, const void* data, size_t length)
{
    auto* bytes = static_cast<Bytes*>(out);
    bytes->insert(
        bytes->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    return static_cast<la_ssize_t>(length);
}

// A gzip'd pax archive of the entries, in order.
Bytes make_archive(const std::vector<Entry>& entries)
{
    Bytes out;
    archive* writer = archive_write_new();
    // Restricted pax writes plain ustar headers and adds pax extensions only where an entry needs
    // them; the gzip filter then compresses the stream.
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(writer, &out, nullptr, append_cb, nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
        case Entry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case Entry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.c_str());
            break;
        case Entry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.c_str());
            break;
        case Entry::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case Entry::Kind::Device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        archive_write_header(writer, entry);
        // Only File entries carry contents; other kinds, hard links included, have no size set.
        if (item.kind == Entry::Kind::File)
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip trailer through append_cb, so out holds the whole archive only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A tree with links inside, as extraction must keep it.
std::vector<Entry> linked_tree(const std::string& version)
{
    // lib/libvelnor.so points at a sibling and bin/notes climbs with "..", both ending inside the
    // tree, so extract must keep them and check_holds must accept the result.
    return { folder("bin"), file(EXECUTABLE, "#!/bin/sh\necho " + version + "\n", 0755),
        file("share/velnor/notes.txt", "version " + version + "\n"), symlink("lib/libvelnor.so", "libvelnor.so.1"),
        file("lib/libvelnor.so.1", version), symlink("bin/notes", "../share/velnor/notes.txt") };
}

// A release as the install lays it out: the program, its desktop entry and an icon.
std::vector<Entry> release(const std::string& version)
{
    // The version appears in each file, so snapshots of two releases always differ.
    return { folder("bin"), file(EXECUTABLE, "#!/bin/sh\necho " + version + "\n", 0755),
        file(DESKTOP_ENTRY, "[Desktop Entry]\nName=Velnor Mail " + version + "\n"), file(ICON, "png " + version) };
}

// Everything under a folder: each path with its kind, permissions and contents or target,
// so a comparison shows any change at all.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> listing;
    // A missing root gives an empty listing instead of an error, so a test can compare against a
    // tree that was removed; symlink_status keeps a dangling link at the root from reading as
    // missing.
    if (!fs::exists(fs::symlink_status(root)))
        return listing;
    // The recursive iterator does not follow links to folders by default, so a link out of the
    // tree is listed as a link and not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        // Each value is the file type's number, the permission bits, then the link target or the
        // file's bytes; a folder's value ends after the second colon.
        std::string value = std::to_string(static_cast<int>(status.type())) + ":"
            + std::to_string(static_cast<unsigned>(status.permissions())) + ":";
        if (fs::is_symlink(status)) {
            value += fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            value += std::string(std::istreambuf_iterator<char>(in), {});
        }
        // Keys are relative to root, so trees at different places compare equal when their
        // contents match.
        listing[it->path().lexically_relative(root).string()] = value;
    }
    return listing;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An installed prefix of version 0.1.36 inside a scratch folder that also holds a folder the
// archives aim at from outside.
class Install : public testing::Test {
protected:
    // Every test starts with release 0.1.36 in prefix(); the 1 << 20 cap is 1048576 bytes, far
    // above what these trees need.
    void SetUp() override
    {
        fs::create_directories(outside());
        fs::create_directories(prefix());
        auto installed = update::extract(make_archive(release("0.1.36")), prefix(), 1 << 20);
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        // Fixes the prefix's mode, so the 0755 check in ReplacesThePrefixWhole does not depend on
        // the umask.
        fs::permissions(prefix(), fs::perms(0755));
    }
    fs::path prefix() const { return m_root.path() / "velnor"; }
    fs::path outside() const { return m_root.path() / "outside"; }
    // Creates the folder on every call, so a test can call it again after removing it; extract
    // refuses a folder that is not empty.
    fs::path target() const
    {
        fs::create_directories(m_root.path() / "unpack");
        return m_root.path() / "unpack";
    }
    // The scratch folder's own entries, to see that nothing was left beside the prefix.
    std::vector<std::string> beside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    velnor::testing::ScratchFolder m_root { "velnor-update-test" };
};

TEST_F(Install, ExtractsARelease)
{
    const auto working_folder = fs::current_path();
    auto done = update::extract(make_archive(linked_tree("0.1.37")), target(), 1 << 20);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(target() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    // Reading through bin/notes follows the relative link into share, which shows that both the
    // link and its target were written.
    EXPECT_EQ(read_text(target() / "bin/notes"), "version 0.1.37\n");
    EXPECT_EQ(fs::read_symlink(target() / "lib/libvelnor.so"), "libvelnor.so.1");
    EXPECT_TRUE(update::check_holds(target(), EXECUTABLE).ok());
    // The extraction's own thread changed folder; the process's stays where it was.
    EXPECT_EQ(fs::current_path(), working_folder);
}

// A file asked for 06777 must lose its setuid and setgid bits and its group and other write bits;
// a folder asked for mode 0 must become 0700, so its owner can still enter it.
TEST_F(Install, DropsSpecialPermissionBits)
{
    auto locked = folder("locked");
    locked.mode = 0;
    ASSERT_TRUE(
        update::extract(make_archive({ file("tool", "x", 06777), folder("shared"), locked }), target(), 1 << 20).ok());
    struct stat info { };
    ASSERT_EQ(lstat((target() / "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07000, 0u);
    EXPECT_EQ(info.st_mode & 0022, 0u);
    ASSERT_EQ(lstat((target() / "locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Install, ExtractsThePublishedSampleArchive)
{
    // A sample archive from the corpus folder named by VELNOR_CORPUS_DIR; it unpacks under a top
    // folder named after its version.
    std::ifstream in(VELNOR_CORPUS_DIR "/minisign/generated/update-1.2.3.tar.gz", std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    auto done = update::extract(bytes, target(), 1 << 20);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_TRUE(fs::is_regular_file(target() / "update-1.2.3/README"));
}

// One hostile archive: name names the test, entries is built from the outside folder so the
// absolute rows can aim there, error is a fragment the message must contain, and cap is the size
// limit passed on.
struct HostileRow {
    const char* name;
    std::function<std::vector<Entry>(const fs::path& outside)> entries;
    const char* error;
    std::uint64_t cap = 1 << 20;
};

class Hostile : public Install, public testing::WithParamInterface<HostileRow> { };

TEST_P(Hostile, IsRefusedAndWritesNothingOutside)
{
    const auto& row = GetParam();
    // Taken before any extraction, so any write into outside() shows as a difference below.
    const auto before = snapshot(m_root.path() / "outside");
    auto done = update::extract(make_archive(row.entries(outside())), target(), row.cap);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find(row.error), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(outside()), before);
    // The dot-dot rows aim at m_root/evil, beside the unpack folder.
    EXPECT_FALSE(fs::exists(m_root.path() / "evil"));

    // The same archive given to the install leaves the prefix as it was and nothing beside it.
    const auto installed = snapshot(prefix());
    // target() recreates the folder and remove_all deletes it, so the names taken next hold no
    // unpack folder, and any work folder the install leaves would show.
    fs::remove_all(target());
    const auto names = beside();
    EXPECT_FALSE(
        update::install_archive(make_archive(row.entries(outside())), prefix(), EXECUTABLE, LAYOUT, row.cap).ok());
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile,
    testing::Values(
        // names that leave the tree
        HostileRow { "dot_dot", [](auto&) { return std::vector { file("../evil", "x") }; }, "leaves its folder" },
        HostileRow { "dot_dot_inside",
            [](auto&) {
                // Descends into bin and then climbs two levels, ending beside the target, so a
                // check of the first component alone would let it through.
                return std::vector { folder("bin"), file("bin/../../evil", "x") };
            },
            "leaves its folder" },
        HostileRow { "absolute",
            [](const fs::path& outside) { return std::vector { file((outside / "evil").string(), "x") }; },
            "absolute path" },
        // symbolic links out, and writes through them
        HostileRow { "symlink_out_then_through",
            [](auto&) {
                // The link alone points to m_root/outside; the file after it would land there if
                // it were written through the link.
                return std::vector { symlink("escape", "../outside"), file("escape/evil", "x") };
            },
            "pointing outside" },
        HostileRow { "symlink_absolute_then_through",
            [](const fs::path& outside) {
                // The absolute form of the row above: the link names outside's full path.
                return std::vector { symlink("escape", outside.string()), file("escape/evil", "x") };
            },
            "pointing outside" },
        HostileRow { "symlink_climbs_after_descending",
            [](auto&) {
                // Seen from a, b/../../../outside resolves to m_root/outside even though b does
                // not exist, so the target is judged as a whole path.
                return std::vector { folder("a"), symlink("a/up", "b/../../../outside") };
            },
            "pointing outside" },
        HostileRow { "write_through_inside_symlink",
            [](auto&) {
                // The link stays inside the tree, yet a file written through it is still refused.
                return std::vector { folder("lib"), symlink("l", "lib"), file("l/evil", "x") };
            },
            "writes through a link" },
        HostileRow { "symlink_replaces_file",
            [](auto&) {
                // A second entry with the same name would replace the file with a link; the
                // repeated name is refused.
                return std::vector { file("a", "x"), symlink("a", "b") };
            },
            "twice" },
        // hard links out
        HostileRow { "hardlink_dot_dot", [](auto&) { return std::vector { hardlink("h", "../outside/secret") }; },
            "leaves its folder" },
        HostileRow { "hardlink_absolute",
            [](const fs::path& outside) { return std::vector { hardlink("h", (outside / "secret").string()) }; },
            "absolute path" },
        HostileRow { "hardlink_to_unwritten", [](auto&) { return std::vector { hardlink("h", "etc/passwd") }; },
            "did not write" },
        // special files
        HostileRow { "fifo",
            [](auto&) {
                // Pipes are refused by kind, whatever their permission bits.
                return std::vector { Entry { Entry::Kind::Fifo, "pipe", {}, 0644 } };
            },
            "device, pipe or socket" },
        HostileRow { "device",
            [](auto&) {
                // A character device entry, refused the same way as the pipe.
                return std::vector { Entry { Entry::Kind::Device, "null", {}, 0644 } };
            },
            "device, pipe or socket" },
        // size
        HostileRow { "one_file_over_cap", [](auto&) { return std::vector { file("big", std::string(5000, 'x')) }; },
            "size limit", 4096 },
        HostileRow { "files_summing_over_cap",
            [](auto&) {
                // Each file fits under the 4096-byte cap, but together they make 6000 bytes, so
                // the cap counts the sum of all files rather than each one.
                return std::vector { file("a", std::string(3000, 'x')), file("b", std::string(3000, 'y')) };
            },
            "size limit", 4096 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, RefusesBytesThatAreNoArchive)
{
    // Fourteen ASCII bytes that are neither gzip nor tar; extract alone must refuse them.
    const Bytes garbage = { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e' };
    EXPECT_FALSE(update::extract(garbage, target(), 1 << 20).ok());
    // Cut in the middle of a file's contents, which no compression can make short.
    auto entries = release("0.1.37");
    std::string noise;
    // A linear congruential sequence whose top byte is taken at each step: 100000 bytes that gzip
    // cannot shrink much, so dropping the archive's last 20000 bytes cuts into this file's
    // contents.
    for (std::uint32_t seed = 1; noise.size() < 100'000; seed = seed * 1103515245 + 12345)
        noise += static_cast<char>(seed >> 24);
    entries.push_back(file("share/noise", noise));
    auto truncated = make_archive(entries);
    truncated.resize(truncated.size() - 20'000);
    // The failed install must leave the 0.1.36 tree exactly as this snapshot shows it.
    const auto installed = snapshot(prefix());
    EXPECT_FALSE(update::install_archive(truncated, prefix(), EXECUTABLE, LAYOUT).ok());
    EXPECT_EQ(snapshot(prefix()), installed);
}

TEST_F(Install, RefusesAFolderThatIsNotEmpty)
{
    // One stray file makes the target folder non-empty.
    std::ofstream(target() / "left") << "x";
    EXPECT_FALSE(update::extract(make_archive(release("0.1.37")), target(), 1 << 20).ok());
}

TEST_F(Install, ReplacesThePrefixWhole)
{
    const auto names = beside();
    auto done = update::install_archive(make_archive(release("0.1.37")), prefix(), EXECUTABLE, LAYOUT);
    ASSERT_TRUE(done.ok()) << done.error().message;
    // An install that replaced the whole tree keeps no old tree aside.
    EXPECT_FALSE(done->old_version_kept_at);
    // A fresh extraction of the same archive is the reference that the installed prefix must
    // equal.
    ASSERT_TRUE(update::extract(make_archive(release("0.1.37")), target(), 1 << 20).ok());
    EXPECT_EQ(snapshot(prefix()), snapshot(target()));
    EXPECT_EQ(read_text(prefix() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    EXPECT_EQ(fs::status(prefix()).permissions(), fs::perms(0755));
    // The only new name beside the prefix is unpack, made by target() above; no work folder or old
    // tree is left.
    std::vector<std::string> with_unpacked = names;
    with_unpacked.push_back("unpack");
    std::sort(with_unpacked.begin(), with_unpacked.end());
    EXPECT_EQ(beside(), with_unpacked);
}

// Each row's tree lacks a regular executable file at EXECUTABLE; the install must fail with a
// message about the executable and leave everything as it was.
class Incomplete : public Install, public testing::WithParamInterface<std::pair<const char*, std::vector<Entry>>> { };

TEST_P(Incomplete, LeavesTheOldPrefixWhole)
{
    const auto installed = snapshot(prefix());
    const auto names = beside();
    auto done = update::install_archive(make_archive(GetParam().second), prefix(), EXECUTABLE, LAYOUT);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("executable"), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

// Rows: no entries; no program; the program without execute bits; a folder or a link at its path;
// the program under an extra top folder. Each fails the check for a regular executable file at
// exactly EXECUTABLE.
INSTANTIATE_TEST_SUITE_P(Table, Incomplete,
    testing::Values(std::pair { "empty", std::vector<Entry> {} },
        std::pair { "no_executable", std::vector { file("share/readme", "x") } },
        std::pair { "not_executable", std::vector { file(EXECUTABLE, "x", 0644) } },
        std::pair { "a_folder", std::vector { folder(EXECUTABLE) } },
        std::pair { "a_link", std::vector { file("bin/real", "x", 0755), symlink(EXECUTABLE, "real") } },
        std::pair { "under_a_top_folder", std::vector { file("velnor-0.1.37/bin/velnor-mailweb", "x", 0755) } }),
    [](const auto& info) { return std::string(info.param.first); });

// The swap's system calls made to fail one at a time.
struct SwapRow {
    const char* name;
    int exchange; // errno of the exchange, 0 for success
    std::vector<int> renames; // errno of each rename in turn
    // Whether the swap should succeed and leave the new tree in the prefix.
    bool replaced;
};

class Swap : public Install, public testing::WithParamInterface<SwapRow> { };

// The calls of a swap that fail as a row says: the exchange with its errno, each rename in turn
// with the next of `renames` (0 makes the real call).
update::detail::SwapCalls failing_calls(int exchange, std::vector<int> renames)
{
    // Starts from the real calls, so any member not replaced below keeps working.
    auto calls = update::detail::system_swap_calls();
    const auto real = calls;
    // Held through a shared_ptr, so every copy of the rename function counts on one shared
    // position.
    auto next = std::make_shared<std::size_t>(0);
    calls.exchange = [real, exchange](const fs::path& from, const fs::path& to) {
        return exchange ? exchange : real.exchange(from, to);
    };
    calls.rename = [real, renames, next](const fs::path& from, const fs::path& to) {
        // Past the end of renames each call goes to the real rename, as a 0 in the list does.
        const int fail = *next < renames.size() ? renames[*next] : 0;
        ++*next;
        return fail ? fail : real.rename(from, to);
    };
    return calls;
}

TEST_P(Swap, LeavesOneVersionWhole)
{
    const auto& row = GetParam();
    // A work folder beside the prefix holding new/, the shape swap_in takes; its four-letter
    // suffix does not match the six-character names remove_leftovers sweeps.
    const auto work = m_root.path() / ".velnor.update-test";
    fs::create_directories(work / "new");
    ASSERT_TRUE(update::extract(make_archive(release("0.1.37")), work / "new", 1 << 20).ok());
    const auto old_tree = snapshot(prefix());
    const auto new_tree = snapshot(work / "new");

    // On success swap_in returns where the old tree now is.
    auto done = update::detail::swap_in(prefix(), work, failing_calls(row.exchange, row.renames));
    EXPECT_EQ(done.ok(), row.replaced) << (done.ok() ? "" : done.error().message);
    EXPECT_EQ(snapshot(prefix()), row.replaced ? new_tree : old_tree);
    if (row.replaced) {
        // The old version waits inside the update folder, whole, for the install to prune it.
        EXPECT_EQ(done->parent_path(), work);
        EXPECT_EQ(snapshot(*done), old_tree);
    } else {
        // A failed swap leaves the new tree where it was, so neither version is lost.
        EXPECT_EQ(snapshot(work / "new"), new_tree);
    }
    // Exactly these three names: swap_in adds nothing beside the prefix, whether it succeeds or
    // not.
    EXPECT_EQ(beside(), (std::vector<std::string> { ".velnor.update-test", "outside", "velnor" }));
}

// EINVAL from the exchange falls back to two renames, which succeed; EACCES fails with no
// fallback; ENOSYS with a failing first rename also keeps the old prefix; EXDEV on the second
// rename fails, and the first is undone.
INSTANTIATE_TEST_SUITE_P(Table, Swap,
    testing::Values(SwapRow { "exchange", 0, {}, true },
        SwapRow { "exchange_unsupported_then_renames", EINVAL, {}, true },
        SwapRow { "exchange_refused", EACCES, {}, false }, SwapRow { "first_rename_fails", ENOSYS, { EACCES }, false },
        SwapRow { "second_rename_fails_and_is_undone", EINVAL, { 0, EXDEV }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, SwapWhoseUndoFailsSaysWhereTheOldVersionIs)
{
    const auto work = m_root.path() / ".velnor.update-test";
    fs::create_directories(work / "new");
    // The first rename succeeds, the second fails, and so does the rename meant to undo the first,
    // so the old tree is left at work/old, which the message must name.
    auto done = update::detail::swap_in(prefix(), work, failing_calls(EINVAL, { 0, EIO, EIO }));
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find(".velnor.update-test/old"), std::string::npos) << done.error().message;
}

TEST_F(Install, SwapRefusesATreeNotBesideThePrefix)
{
    const auto calls = update::detail::system_swap_calls();
    fs::create_directories(outside() / "work" / "new");
    // Refused: a work folder that is not beside the prefix, the prefix as its own work folder,
    // and, two lines below, a prefix that does not exist.
    EXPECT_FALSE(update::detail::swap_in(prefix(), outside() / "work", calls).ok());
    EXPECT_FALSE(update::detail::swap_in(prefix(), prefix(), calls).ok());
    fs::create_directories(target() / "new");
    EXPECT_FALSE(update::detail::swap_in(m_root.path() / "missing", target(), calls).ok());
}

TEST_F(Install, SwapAcceptsAPrefixWithATrailingSlash)
{
    const auto work = m_root.path() / ".velnor.update-test";
    fs::create_directories(work / "new");
    std::ofstream(work / "new" / "marker") << "new";
    // Trailing slashes on both paths must not change which folders are compared and swapped.
    auto done
        = update::detail::swap_in(prefix().string() + "/", work.string() + "/", update::detail::system_swap_calls());
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(prefix() / "marker"), "new");
}

// Writes that fail part-way, under a file-size limit: the install fails and changes nothing.
class WriteLimit : public Install, public testing::WithParamInterface<std::pair<const char*, std::vector<Entry>>> {
protected:
    // Below the largest file of each row, above everything else an install writes.
    static constexpr rlim_t LIMIT = 64 * 1024;
};

TEST_P(WriteLimit, FailsAndLeavesThePrefixAsItWas)
{
    const auto installed = snapshot(prefix());
    const auto names = beside();
    const auto bytes = make_archive(GetParam().second);

    // The limit and the signal handler are saved so both can be put back.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // While SIGXFSZ is ignored, a write past the limit no longer kills the process; it fails with
    // EFBIG instead, which the install must report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = LIMIT;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto done = update::install_archive(bytes, prefix(), EXECUTABLE, LAYOUT);
    // Restored before any assertion, since a failed ASSERT returns at once and would leave the
    // limit in place for every later test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(done.ok());
    EXPECT_NE(
        done.error().message.find("could not be written: a file is larger than this system allows"), std::string::npos)
        << done.error().message;
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

std::string noise(std::size_t size)
{
    std::string bytes;
    for (std::uint32_t seed = 7; bytes.size() < size; seed = seed * 1103515245 + 12345)
        bytes += static_cast<char>(seed >> 24);
    return bytes;
}

// In the first row the oversized program is written first; in the second the oversized icon comes
// last, so both an early and a late failed write are covered.
INSTANTIATE_TEST_SUITE_P(Table, WriteLimit,
    testing::Values(
        std::pair { "program_cut_short",
            std::vector { file(EXECUTABLE, noise(256 * 1024), 0755), file(DESKTOP_ENTRY, "[Desktop Entry]\n") } },
        std::pair { "last_file_cut_short",
            std::vector { file(EXECUTABLE, "#!/bin/sh\n", 0755), file(DESKTOP_ENTRY, "[Desktop Entry]\n"),
                file(ICON, noise(256 * 1024)) } }),
    [](const auto& info) { return std::string(info.param.first); });

// A full disk: the prefix on a small tmpfs of its own. Mounting needs the right to (root in
// CI); without it the case is reported as skipped, with the reason.
TEST(FullDisk, FailsWithNotEnoughSpaceAndLeavesThePrefixAsItWas)
{
    // A scratch folder of its own, since the fixture's prefix would not be on the small disk.
    velnor::testing::ScratchFolder root("velnor-update-test");
    const auto disk = root.path() / "disk";
    fs::create_directory(disk);
    // Room for the installed release and the update folder's first files, not for the program.
    if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Declared only once the mount has succeeded, so its destructor detaches the tmpfs whenever
    // the test leaves, even through a failed ASSERT; MNT_DETACH lets that happen even if something
    // inside is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount { disk };
    const auto prefix = disk / "velnor";
    fs::create_directory(prefix);
    ASSERT_TRUE(update::extract(make_archive(release("0.1.36")), prefix, 1 << 20).ok());
    const auto installed = snapshot(prefix);

    // 512 KiB of noise cannot fit on the 256 KiB disk beside the installed release, so the write
    // runs out of space.
    auto done = update::install_archive(
        make_archive({ file(EXECUTABLE, noise(512 * 1024), 0755), file(DESKTOP_ENTRY, "[Desktop Entry]\n") }), prefix,
        EXECUTABLE, LAYOUT);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("not enough space"), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(prefix), installed);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(disk))
        beside.push_back(entry.path().filename().string());
    // Only the prefix remains on the disk, so the failed install took away everything it had made
    // there.
    EXPECT_EQ(beside, std::vector<std::string> { "velnor" });
}

// The tree that would take the prefix's place is judged by the rule the next update applies.
struct StagedRow {
    const char* name;
    std::vector<Entry> extra;
    // Whether the install should succeed once extra is added to release 0.1.37.
    bool installed;
};

class Staged : public Install, public testing::WithParamInterface<StagedRow> { };

TEST_P(Staged, OnlyATreeTheNextUpdateAcceptsIsInstalled)
{
    const auto& row = GetParam();
    auto entries = release("0.1.37");
    entries.insert(entries.end(), row.extra.begin(), row.extra.end());
    const auto installed = snapshot(prefix());
    const auto names = beside();
    auto done = update::install_archive(make_archive(entries), prefix(), EXECUTABLE, LAYOUT);
    EXPECT_EQ(done.ok(), row.installed) << (done.ok() ? "" : done.error().message);
    if (row.installed) {
        EXPECT_EQ(read_text(prefix() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    } else {
        // A refused tree fails with this phrase and leaves the prefix as it was.
        EXPECT_NE(done.error().message.find("no later update could replace it"), std::string::npos)
            << done.error().message;
        EXPECT_EQ(snapshot(prefix()), installed);
    }
    EXPECT_EQ(beside(), names);
}

// A scalable icon and the two cache files are admitted; a metainfo file, an icon of another name,
// another program in bin and a link are each refused.
INSTANTIATE_TEST_SUITE_P(Table, Staged,
    testing::Values(StagedRow { "ours", {}, true },
        StagedRow { "plus_a_scalable_icon_and_caches",
            { file("share/icons/hicolor/scalable/apps/io.velnor.mail.svg", "<svg/>"),
                file("share/icons/hicolor/icon-theme.cache", "c"), file("share/applications/mimeinfo.cache", "c") },
            true },
        StagedRow {
            "plus_a_foreign_folder", { file("share/metainfo/io.velnor.mail.metainfo.xml", "<component/>") }, false },
        StagedRow { "plus_a_foreign_icon", { file("share/icons/hicolor/48x48/apps/other.png", "png") }, false },
        StagedRow { "plus_another_program", { file("bin/tool", "#!/bin/sh\n", 0755) }, false },
        StagedRow { "plus_a_link", { symlink("bin/velnor", "velnor-mailweb") }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, ATreeWithoutTheDesktopEntryIsRefused)
{
    const auto installed = snapshot(prefix());
    // Only the program and the icon: without the desktop entry the tree does not fit LAYOUT.
    auto done = update::install_archive(
        make_archive({ file(EXECUTABLE, "#!/bin/sh\n", 0755), file(ICON, "png") }), prefix(), EXECUTABLE, LAYOUT);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("desktop entry"), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(prefix()), installed);
}

// A file that arrives in the prefix while the update is unpacked, or at the very swap, is never
// deleted: the first is seen by the last look before the swap, the second keeps the old tree.
TEST_F(Install, AFileArrivingWhileUnpackingStopsTheSwap)
{
    const auto names = beside();
    auto installed = snapshot(prefix());
    // The last argument runs during the install; here it drops a file into the live prefix, which
    // the check before the swap must find.
    auto done = update::detail::install_archive(make_archive(release("0.1.37")), prefix(), EXECUTABLE, LAYOUT, 1 << 20,
        update::detail::system_swap_calls(), [&] { std::ofstream(prefix() / "bin" / "mine") << "mine"; });
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("the install folder holds more than the application"), std::string::npos)
        << done.error().message;
    EXPECT_EQ(read_text(prefix() / "bin" / "mine"), "mine");
    // With the arrived file removed, the prefix must equal its old snapshot, so the install
    // changed nothing else.
    fs::remove(prefix() / "bin" / "mine");
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

class ArrivingAtTheSwap : public Install, public testing::WithParamInterface<SwapRow> { };

TEST_P(ArrivingAtTheSwap, KeepsTheOldTreeAndNamesWhere)
{
    const auto& row = GetParam();
    auto calls = failing_calls(row.exchange, row.renames);
    const auto exchange = calls.exchange;
    const auto rename = calls.rename;
    bool arrived = false;
    // std::exchange sets the flag and returns its old value, so only the first exchange or rename
    // writes the file, just before the real call.
    const auto arrive = [&] {
        if (!std::exchange(arrived, true))
            std::ofstream(prefix() / "bin" / "mine") << "mine";
    };
    // The wrappers call the copies taken above, so failing_calls' behaviour is kept and the
    // arrival comes first.
    calls.exchange = [&](const fs::path& from, const fs::path& to) { return arrive(), exchange(from, to); };
    calls.rename = [&](const fs::path& from, const fs::path& to) { return arrive(), rename(from, to); };

    // The empty callback means nothing arrives while unpacking; the only arrival is at the swap.
    auto done = update::detail::install_archive(
        make_archive(release("0.1.37")), prefix(), EXECUTABLE, LAYOUT, 1 << 20, calls, [] {});
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(prefix() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    ASSERT_TRUE(done->old_version_kept_at);
    const auto kept = *done->old_version_kept_at;
    // The old tree is kept beside the prefix, in m_root, not inside the update folder that a sweep
    // removes.
    EXPECT_EQ(kept.parent_path(), m_root.path());
    // Only what arrived is left of the old tree; no marker, so no sweep takes it.
    EXPECT_EQ(snapshot(kept),
        (std::map<std::string, std::string> {
            { "bin", snapshot(prefix())["bin"] }, { "bin/mine", snapshot(kept)["bin/mine"] } }));
    EXPECT_EQ(read_text(kept / "bin" / "mine"), "mine");
    // A sweep right after leaves the kept tree alone, as the old_tree row of the Leftovers table
    // also shows.
    ASSERT_TRUE(update::remove_leftovers(prefix()).ok());
    EXPECT_EQ(beside(), (std::vector<std::string> { "outside", "velnor", kept.filename().string() }));
}

INSTANTIATE_TEST_SUITE_P(Table, ArrivingAtTheSwap,
    testing::Values(SwapRow { "exchange", 0, {}, true }, SwapRow { "renames", EINVAL, {}, true }),
    [](const auto& info) { return std::string(info.param.name); });

// A fallback swap cut short between its two renames: no prefix, the old tree in the marked
// update folder. The next start puts it back before anything is swept.
TEST_F(Install, AnInterruptedFallbackSwapIsPutBack)
{
    const auto installed = snapshot(prefix());
    const auto names = beside();
    // The second rename and its undo fail, which leaves what a kill between the renames leaves.
    auto done = update::detail::install_archive(make_archive(release("0.1.37")), prefix(), EXECUTABLE, LAYOUT, 1 << 20,
        failing_calls(EINVAL, { 0, EIO, EIO }), [] {});
    ASSERT_FALSE(done.ok());
    // No prefix at all: the state a kill between the two renames would leave.
    ASSERT_FALSE(fs::exists(prefix()));

    // remove_leftovers first puts the old tree back as the prefix and then sweeps the marked
    // update folder, the one removed entry.
    auto removed = update::remove_leftovers(prefix());
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_EQ(removed->size(), 1u);
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

TEST_F(Install, AMissingPrefixWithNothingToPutBackSweepsNothing)
{
    // A marked update folder holding only new/, with the prefix then removed.
    const auto work = m_root.path() / ".velnor.update-aB3dE9";
    fs::create_directories(work / "new");
    std::ofstream(work / std::string(update::UPDATE_MARKER)) << update::UPDATE_MARKER_TEXT;
    fs::remove_all(prefix());
    // With no prefix and no old tree to put back, remove_leftovers fails and must leave the update
    // folder alone.
    EXPECT_FALSE(update::remove_leftovers(prefix()).ok());
    EXPECT_TRUE(fs::is_directory(work / "new"));
}

// Beside the prefix: what an interrupted install leaves, and what only looks like it.
struct LeftoverRow {
    const char* name;
    const char* entry;
    // Folder: a half-written tree with the marker; Unmarked: the same without it; OtherMarker:
    // a marker file of other text; MarkerLink: the marker is a link to a file of its text.
    enum class Kind { Folder, Unmarked, OtherMarker, MarkerLink, Link, File } kind;
    // Whether remove_leftovers should remove the entry and list it.
    bool removed;
};

class Leftovers : public Install, public testing::WithParamInterface<LeftoverRow> { };

TEST_P(Leftovers, OnlyOurOwnFoldersGo)
{
    const auto& row = GetParam();
    const auto path = m_root.path() / row.entry;
    // A file outside, reachable through the out link made below, must survive any sweep.
    std::ofstream(outside() / "kept") << "someone's";
    const auto marker = path / std::string(update::UPDATE_MARKER);
    switch (row.kind) {
    case LeftoverRow::Kind::Folder:
    case LeftoverRow::Kind::Unmarked:
    case LeftoverRow::Kind::OtherMarker:
    case LeftoverRow::Kind::MarkerLink:
        // A half-written tree: files, a link out of it, and a folder its owner cannot enter.
        ASSERT_TRUE(update::extract(make_archive(release("0.1.37")), (fs::create_directory(path), path), 1 << 20).ok());
        fs::create_directory_symlink(outside(), path / "out");
        fs::create_directories(path / "locked" / "deep");
        // Read without execute: the folder cannot be entered, so a sweep has to cope with it as it
        // stands.
        fs::permissions(path / "locked", fs::perms::owner_read);
        if (row.kind == LeftoverRow::Kind::Folder)
            std::ofstream(marker) << update::UPDATE_MARKER_TEXT;
        if (row.kind == LeftoverRow::Kind::OtherMarker)
            std::ofstream(marker) << "my notes\n";
        if (row.kind == LeftoverRow::Kind::MarkerLink) {
            std::ofstream(outside() / "text") << update::UPDATE_MARKER_TEXT;
            // The marker is a link to a file holding the right text, and such a marker is not
            // accepted.
            fs::create_symlink(outside() / "text", marker);
        }
        break;
    case LeftoverRow::Kind::Link:
        fs::create_directory_symlink(outside(), path);
        break;
    case LeftoverRow::Kind::File:
        std::ofstream(path) << "x";
        break;
    }
    const auto outside_before = snapshot(outside());
    const auto prefix_before = snapshot(prefix());

    auto removed = update::remove_leftovers(prefix());
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_EQ(*removed, row.removed ? std::vector<std::string> { row.entry } : std::vector<std::string> {});
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !row.removed);
    EXPECT_EQ(snapshot(outside()), outside_before);
    EXPECT_EQ(snapshot(prefix()), prefix_before);
    std::error_code ignored;
    // Gives the locked folder back its owner's rights so it can be removed later; the error is
    // ignored because a swept folder is already gone.
    fs::permissions(path / "locked", fs::perms::owner_all, ignored);
}

// Only ".velnor.update-" followed by exactly six letters or digits, on a real folder whose marker
// is a file (not a link) holding UPDATE_MARKER_TEXT, is swept; old trees and every look-alike
// stay.
INSTANTIATE_TEST_SUITE_P(Table, Leftovers,
    testing::Values(
        // ours
        LeftoverRow { "update_folder", ".velnor.update-aB3dE9", LeftoverRow::Kind::Folder, true },
        // our name without our marker: someone's folder
        LeftoverRow { "unmarked", ".velnor.update-aB3dE9", LeftoverRow::Kind::Unmarked, false },
        LeftoverRow { "unmarked_backup", ".velnor.update-backup", LeftoverRow::Kind::Unmarked, false },
        LeftoverRow { "other_marker_text", ".velnor.update-aB3dE9", LeftoverRow::Kind::OtherMarker, false },
        LeftoverRow { "marker_is_a_link", ".velnor.update-aB3dE9", LeftoverRow::Kind::MarkerLink, false },
        // an old tree is kept aside only when it holds another's files, and never swept
        LeftoverRow { "old_tree", "velnor.old-4242-0", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "dated_old_folder", "velnor.old-2024-12", LeftoverRow::Kind::Unmarked, false },
        // look-alike names
        LeftoverRow { "five_characters", ".velnor.update-aB3dE", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "seven_characters", ".velnor.update-aB3dE9x", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "punctuation", ".velnor.update-aB3d_9", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "not_hidden", "velnor.update-aB3dE9", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "another_prefix", ".velnor2.update-aB3dE9", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "another_old_tree", "velnor2.old-4242-0", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "no_counter", "velnor.old-4242", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "leading_zero", "velnor.old-04242-0", LeftoverRow::Kind::Folder, false },
        LeftoverRow { "a_suffix", "velnor.old-4242-0.bak", LeftoverRow::Kind::Folder, false },
        // our names on something else
        LeftoverRow { "link_as_update_folder", ".velnor.update-aB3dE9", LeftoverRow::Kind::Link, false },
        LeftoverRow { "link_as_old_tree", "velnor.old-4242-0", LeftoverRow::Kind::Link, false },
        LeftoverRow { "file_as_update_folder", ".velnor.update-aB3dE9", LeftoverRow::Kind::File, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Leftovers, TheUpdateFolderNameIsALeftoversName)
{
    // The name of a fresh update folder ends in the six X that mkdtemp fills; filled with six
    // letters and digits, it must be a name remove_leftovers recognises.
    auto fresh = fs::path(update::detail::update_folder_pattern("/opt/velnor")).filename().string();
    ASSERT_TRUE(fresh.ends_with("XXXXXX"));
    fresh.replace(fresh.size() - 6, 6, "aB3dE9");
    EXPECT_TRUE(update::is_leftover_name(fresh, "velnor")) << fresh;
    // An old tree kept aside is never a leftover, and neither is the prefix's own name.
    const auto aside = update::detail::old_tree("/opt/velnor", 4242, 0).filename().string();
    EXPECT_FALSE(update::is_leftover_name(aside, "velnor")) << aside;
    EXPECT_FALSE(update::is_leftover_name("velnor", "velnor"));
}

struct PrefixRow {
    const char* name;
    const char* executable;
    const char* prefix; // nullptr: not inside an install
};

class PrefixOf : public testing::TestWithParam<PrefixRow> { };

TEST_P(PrefixOf, StripsTheExecutablesPlace)
{
    const auto& row = GetParam();
    // Strips EXECUTABLE's relative path from the end of the executable's path.
    auto found = update::install_prefix_of(row.executable, EXECUTABLE);
    if (!row.prefix) {
        EXPECT_FALSE(found.ok());
        return;
    }
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(*found, fs::path(row.prefix));
}

// Dots are resolved before the match. A path where the program does not sit at bin/velnor-mailweb,
// one whose prefix would be the root, or a relative path gives an error.
INSTANTIATE_TEST_SUITE_P(Table, PrefixOf,
    testing::Values(PrefixRow { "installed", "/opt/velnor/bin/velnor-mailweb", "/opt/velnor" },
        PrefixRow { "dots_normalised", "/opt/./velnor/bin/../bin/velnor-mailweb", "/opt/velnor" },
        PrefixRow { "build_tree", "/home/u/build/mailweb/velnor-mailweb", nullptr },
        PrefixRow { "other_name", "/opt/velnor/bin/velnor", nullptr },
        PrefixRow { "root_prefix", "/bin/velnor-mailweb", nullptr },
        PrefixRow { "relative", "bin/velnor-mailweb", nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

struct StampRow {
    const char* name;
    std::string bytes;
    const char* version; // nullptr: refused
};

class Stamp : public testing::TestWithParam<StampRow> { };

TEST_P(Stamp, TheProgramsVersionIsReadFromItsBytes)
{
    const auto& row = GetParam();
    const Bytes bytes(row.bytes.begin(), row.bytes.end());
    // Searches the bytes for "velnor-mail release " and reads the version up to the next NUL.
    auto read = update::read_release_stamp(bytes, "velnor-mail");
    ASSERT_EQ(read.ok(), row.version != nullptr) << (read.ok() ? *read : read.error().message);
    if (row.version) {
        EXPECT_EQ(*read, row.version);
    }
}

using namespace std::string_literals;
// The \x7f is a literal of its own because a hex escape would also take the E that follows, and
// the s suffix keeps the embedded NULs. Two equal stamps give one version; different stamps, a
// leading zero, another product or a missing closing NUL are refused.
INSTANTIATE_TEST_SUITE_P(Table, Stamp,
    testing::Values(StampRow { "one",
                        "\x7f"
                        "ELF...\0velnor-mail release 0.1.37\0..."s,
                        "0.1.37" },
        StampRow { "two_alike", "velnor-mail release 0.1.37\0 x velnor-mail release 0.1.37\0"s, "0.1.37" },
        StampRow { "two_differing", "velnor-mail release 0.1.37\0 x velnor-mail release 0.1.38\0"s, nullptr },
        StampRow { "none", "velnor-mail 0.1.37\0"s, nullptr },
        StampRow { "other_product", "velnor-chat release 0.1.37\0"s, nullptr },
        StampRow { "malformed_version", "velnor-mail release 0.01.37\0"s, nullptr },
        StampRow { "unended", "velnor-mail release 0.1.37"s, nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckHolds, RefusesPathsThatLeaveTheTree)
{
    // An empty path, an absolute one, and ones that climb out through ".." are each refused,
    // whatever folder is given.
    for (const char* path : { "", "/bin/sh", "../bin/sh", "bin/../../x" })
        EXPECT_FALSE(update::check_holds(fs::temp_directory_path(), path).ok()) << path;
}

} // namespace
