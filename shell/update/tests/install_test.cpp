// Extraction of hostile archives, the executable check, and the swap of install prefixes.
// Archives are made here with the archive library's own writer.

#include "shell/update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace update = shell::update;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* EXECUTABLE = "bin/velnor-mailweb";

struct Entry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, Device };
    Kind kind = Kind::File;
    std::string name;
    std::string data; // a file's contents, or a link's target
    unsigned mode = 0644;
};

Entry file(std::string name, std::string data, unsigned mode = 0644)
{
    return { Entry::Kind::File, std::move(name), std::move(data), mode };
}
Entry folder(std::string name) { return { Entry::Kind::Folder, std::move(name), {}, 0755 }; }
Entry symlink(std::string name, std::string target)
{
    return { Entry::Kind::Symlink, std::move(name), std::move(target), 0777 };
}
Entry hardlink(std::string name, std::string target)
{
    return { Entry::Kind::Hardlink, std::move(name), std::move(target), 0644 };
}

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
        if (item.kind == Entry::Kind::File)
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

std::vector<Entry> release(const std::string& version)
{
    return { folder("bin"), file(EXECUTABLE, "#!/bin/sh\necho " + version + "\n", 0755),
        file("share/velnor/notes.txt", "version " + version + "\n"), symlink("lib/libvelnor.so", "libvelnor.so.1"),
        file("lib/libvelnor.so.1", version), symlink("bin/notes", "../share/velnor/notes.txt") };
}

class TempFolder {
public:
    TempFolder()
    {
        auto pattern = (fs::temp_directory_path() / "velnor-update-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Everything under a folder: each path with its kind, permissions and contents or target,
// so a comparison shows any change at all.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> listing;
    if (!fs::exists(fs::symlink_status(root)))
        return listing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type())) + ":"
            + std::to_string(static_cast<unsigned>(status.permissions())) + ":";
        if (fs::is_symlink(status)) {
            value += fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            value += std::string(std::istreambuf_iterator<char>(in), {});
        }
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
    void SetUp() override
    {
        fs::create_directories(outside());
        fs::create_directories(prefix());
        auto installed = update::extract(make_archive(release("0.1.36")), prefix(), 1 << 20);
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        fs::permissions(prefix(), fs::perms(0755));
    }
    fs::path prefix() const { return m_root.path() / "velnor"; }
    fs::path outside() const { return m_root.path() / "outside"; }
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

    TempFolder m_root;
};

TEST_F(Install, ExtractsARelease)
{
    const auto working_folder = fs::current_path();
    auto done = update::extract(make_archive(release("0.1.37")), target(), 1 << 20);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(target() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    EXPECT_EQ(read_text(target() / "bin/notes"), "version 0.1.37\n");
    EXPECT_EQ(fs::read_symlink(target() / "lib/libvelnor.so"), "libvelnor.so.1");
    EXPECT_TRUE(update::check_holds(target(), EXECUTABLE).ok());
    // The extraction's own thread changed folder; the process's stays where it was.
    EXPECT_EQ(fs::current_path(), working_folder);
}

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
    std::ifstream in(VELNOR_CORPUS_DIR "/minisign/generated/update-1.2.3.tar.gz", std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    auto done = update::extract(bytes, target(), 1 << 20);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_TRUE(fs::is_regular_file(target() / "update-1.2.3/README"));
}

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
    const auto before = snapshot(m_root.path() / "outside");
    auto done = update::extract(make_archive(row.entries(outside())), target(), row.cap);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find(row.error), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(outside()), before);
    EXPECT_FALSE(fs::exists(m_root.path() / "evil"));

    // The same archive given to the install leaves the prefix as it was and nothing beside it.
    const auto installed = snapshot(prefix());
    fs::remove_all(target());
    const auto names = beside();
    EXPECT_FALSE(update::install_archive(make_archive(row.entries(outside())), prefix(), EXECUTABLE, row.cap).ok());
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile,
    testing::Values(
        // names that leave the tree
        HostileRow { "dot_dot", [](auto&) { return std::vector { file("../evil", "x") }; }, "leaves its folder" },
        HostileRow { "dot_dot_inside",
            [](auto&) {
                return std::vector { folder("bin"), file("bin/../../evil", "x") };
            },
            "leaves its folder" },
        HostileRow { "absolute",
            [](const fs::path& outside) { return std::vector { file((outside / "evil").string(), "x") }; },
            "absolute path" },
        // symbolic links out, and writes through them
        HostileRow { "symlink_out_then_through",
            [](auto&) {
                return std::vector { symlink("escape", "../outside"), file("escape/evil", "x") };
            },
            "pointing outside" },
        HostileRow { "symlink_absolute_then_through",
            [](const fs::path& outside) {
                return std::vector { symlink("escape", outside.string()), file("escape/evil", "x") };
            },
            "pointing outside" },
        HostileRow { "symlink_climbs_after_descending",
            [](auto&) {
                return std::vector { folder("a"), symlink("a/up", "b/../../../outside") };
            },
            "pointing outside" },
        HostileRow { "write_through_inside_symlink",
            [](auto&) {
                return std::vector { folder("lib"), symlink("l", "lib"), file("l/evil", "x") };
            },
            "writes through a link" },
        HostileRow { "symlink_replaces_file",
            [](auto&) {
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
                return std::vector { Entry { Entry::Kind::Fifo, "pipe", {}, 0644 } };
            },
            "device, pipe or socket" },
        HostileRow { "device",
            [](auto&) {
                return std::vector { Entry { Entry::Kind::Device, "null", {}, 0644 } };
            },
            "device, pipe or socket" },
        // size
        HostileRow { "one_file_over_cap", [](auto&) { return std::vector { file("big", std::string(5000, 'x')) }; },
            "size limit", 4096 },
        HostileRow { "files_summing_over_cap",
            [](auto&) {
                return std::vector { file("a", std::string(3000, 'x')), file("b", std::string(3000, 'y')) };
            },
            "size limit", 4096 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, RefusesBytesThatAreNoArchive)
{
    const Bytes garbage = { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e' };
    EXPECT_FALSE(update::extract(garbage, target(), 1 << 20).ok());
    // Cut in the middle of a file's contents, which no compression can make short.
    auto entries = release("0.1.37");
    std::string noise;
    for (std::uint32_t seed = 1; noise.size() < 100'000; seed = seed * 1103515245 + 12345)
        noise += static_cast<char>(seed >> 24);
    entries.push_back(file("share/noise", noise));
    auto truncated = make_archive(entries);
    truncated.resize(truncated.size() - 20'000);
    const auto installed = snapshot(prefix());
    EXPECT_FALSE(update::install_archive(truncated, prefix(), EXECUTABLE).ok());
    EXPECT_EQ(snapshot(prefix()), installed);
}

TEST_F(Install, RefusesAFolderThatIsNotEmpty)
{
    std::ofstream(target() / "left") << "x";
    EXPECT_FALSE(update::extract(make_archive(release("0.1.37")), target(), 1 << 20).ok());
}

TEST_F(Install, ReplacesThePrefixWhole)
{
    const auto names = beside();
    auto done = update::install_archive(make_archive(release("0.1.37")), prefix(), EXECUTABLE);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(prefix() / EXECUTABLE), "#!/bin/sh\necho 0.1.37\n");
    EXPECT_EQ(fs::status(prefix()).permissions(), fs::perms(0755));
    EXPECT_EQ(beside(), names);
}

class Incomplete : public Install, public testing::WithParamInterface<std::pair<const char*, std::vector<Entry>>> { };

TEST_P(Incomplete, LeavesTheOldPrefixWhole)
{
    const auto installed = snapshot(prefix());
    const auto names = beside();
    auto done = update::install_archive(make_archive(GetParam().second), prefix(), EXECUTABLE);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("executable"), std::string::npos) << done.error().message;
    EXPECT_EQ(snapshot(prefix()), installed);
    EXPECT_EQ(beside(), names);
}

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
    bool replaced;
};

class Swap : public Install, public testing::WithParamInterface<SwapRow> { };

TEST_P(Swap, LeavesOneVersionWhole)
{
    const auto& row = GetParam();
    const auto fresh = m_root.path() / ".velnor.update-test";
    ASSERT_TRUE(update::extract(make_archive(release("0.1.37")), (fs::create_directory(fresh), fresh), 1 << 20).ok());
    const auto old_tree = snapshot(prefix());
    const auto new_tree = snapshot(fresh);

    auto calls = update::detail::system_swap_calls();
    const auto real = calls;
    std::size_t next = 0;
    calls.exchange = [&](const fs::path& from, const fs::path& to) {
        return row.exchange ? row.exchange : real.exchange(from, to);
    };
    calls.rename = [&](const fs::path& from, const fs::path& to) {
        const int fail = next < row.renames.size() ? row.renames[next] : 0;
        ++next;
        return fail ? fail : real.rename(from, to);
    };
    auto done = update::detail::swap_in(prefix(), fresh, calls);
    EXPECT_EQ(done.ok(), row.replaced) << (done.ok() ? "" : done.error().message);
    EXPECT_EQ(snapshot(prefix()), row.replaced ? new_tree : old_tree);
    if (row.replaced) {
        EXPECT_FALSE(fs::exists(fresh));
    } else {
        EXPECT_EQ(snapshot(fresh), new_tree);
    }
    std::vector<std::string> expected = { "outside", "velnor" };
    if (!row.replaced)
        expected.insert(expected.begin(), ".velnor.update-test");
    EXPECT_EQ(beside(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Swap,
    testing::Values(SwapRow { "exchange", 0, {}, true },
        SwapRow { "exchange_unsupported_then_renames", EINVAL, {}, true },
        SwapRow { "exchange_refused", EACCES, {}, false }, SwapRow { "first_rename_fails", ENOSYS, { EACCES }, false },
        SwapRow { "second_rename_fails_and_is_undone", EINVAL, { 0, EXDEV }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, SwapWhoseUndoFailsSaysWhereTheOldVersionIs)
{
    const auto fresh = m_root.path() / ".velnor.update-test";
    fs::create_directory(fresh);
    auto calls = update::detail::system_swap_calls();
    const auto real = calls;
    int count = 0;
    calls.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    calls.rename = [&](const fs::path& from, const fs::path& to) { return ++count == 1 ? real.rename(from, to) : EIO; };
    auto done = update::detail::swap_in(prefix(), fresh, calls);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message.find("velnor.old-"), std::string::npos) << done.error().message;
}

TEST_F(Install, SwapRefusesATreeNotBesideThePrefix)
{
    fs::create_directories(outside() / "new");
    EXPECT_FALSE(update::swap_in(prefix(), outside() / "new").ok());
    EXPECT_FALSE(update::swap_in(prefix(), prefix()).ok());
    EXPECT_FALSE(update::swap_in(m_root.path() / "missing", target()).ok());
}

TEST_F(Install, SwapAcceptsAPrefixWithATrailingSlash)
{
    const auto fresh = m_root.path() / ".velnor.update-test";
    fs::create_directory(fresh);
    std::ofstream(fresh / "marker") << "new";
    auto done = update::swap_in(prefix().string() + "/", fresh.string() + "/");
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_text(prefix() / "marker"), "new");
}

// Beside the prefix: what an interrupted install leaves, and what only looks like it.
struct LeftoverRow {
    const char* name;
    const char* entry;
    enum class Kind { Folder, Link, File } kind;
    bool removed;
};

class Leftovers : public Install, public testing::WithParamInterface<LeftoverRow> { };

TEST_P(Leftovers, OnlyOurOwnFoldersGo)
{
    const auto& row = GetParam();
    const auto path = m_root.path() / row.entry;
    std::ofstream(outside() / "kept") << "someone's";
    switch (row.kind) {
    case LeftoverRow::Kind::Folder:
        // A half-written tree: files, a link out of it, and a folder its owner cannot enter.
        ASSERT_TRUE(update::extract(make_archive(release("0.1.37")), (fs::create_directory(path), path), 1 << 20).ok());
        fs::create_directory_symlink(outside(), path / "out");
        fs::create_directories(path / "locked" / "deep");
        fs::permissions(path / "locked", fs::perms::owner_read);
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
    fs::permissions(path / "locked", fs::perms::owner_all, ignored);
}

INSTANTIATE_TEST_SUITE_P(Table, Leftovers,
    testing::Values(
        // ours
        LeftoverRow { "update_folder", ".velnor.update-aB3dE9", LeftoverRow::Kind::Folder, true },
        LeftoverRow { "old_tree", "velnor.old-4242-0", LeftoverRow::Kind::Folder, true },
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

TEST(Leftovers, TheNamesAnInstallGivesAreLeftovers)
{
    auto fresh = fs::path(update::detail::update_folder_pattern("/opt/velnor")).filename().string();
    ASSERT_TRUE(fresh.ends_with("XXXXXX"));
    fresh.replace(fresh.size() - 6, 6, "aB3dE9");
    EXPECT_TRUE(update::is_leftover_name(fresh, "velnor")) << fresh;
    const auto aside = update::detail::old_tree("/opt/velnor", 4242, 0).filename().string();
    EXPECT_TRUE(update::is_leftover_name(aside, "velnor")) << aside;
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
    auto found = update::install_prefix_of(row.executable, EXECUTABLE);
    if (!row.prefix) {
        EXPECT_FALSE(found.ok());
        return;
    }
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(*found, fs::path(row.prefix));
}

INSTANTIATE_TEST_SUITE_P(Table, PrefixOf,
    testing::Values(PrefixRow { "installed", "/opt/velnor/bin/velnor-mailweb", "/opt/velnor" },
        PrefixRow { "dots_normalised", "/opt/./velnor/bin/../bin/velnor-mailweb", "/opt/velnor" },
        PrefixRow { "build_tree", "/home/u/build/mailweb/velnor-mailweb", nullptr },
        PrefixRow { "other_name", "/opt/velnor/bin/velnor", nullptr },
        PrefixRow { "root_prefix", "/bin/velnor-mailweb", nullptr },
        PrefixRow { "relative", "bin/velnor-mailweb", nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckHolds, RefusesPathsThatLeaveTheTree)
{
    for (const char* path : { "", "/bin/sh", "../bin/sh", "bin/../../x" })
        EXPECT_FALSE(update::check_holds(fs::temp_directory_path(), path).ok()) << path;
}

} // namespace
