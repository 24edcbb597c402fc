// The error-page test and moving a staged file.

#include "downloads/files.hpp"
#include "downloads/handler.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using downloads::testing::exists_or_link;
using downloads::testing::Folder;
using downloads::testing::read_file;
using downloads::testing::write_file;

namespace {

// ---- the error-page test ---------------------------------------------------------------------

std::string with_marker_at(std::size_t offset, std::size_t size)
{
    // Fills size bytes with 'x' and overwrites the bytes from offset on with ERROR_MARKER. The
    // caller keeps offset plus the marker's length within size.
    std::string bytes(size, 'x');
    bytes.replace(offset, downloads::ERROR_MARKER.size(), downloads::ERROR_MARKER);
    return bytes;
}

// is_error_page must find the marker byte for byte, in that letter case and quoting, and only if
// its last byte falls within the first 1024 bytes. short_file is the marker without its last byte,
// so the marker is 38 bytes long: at offset 986 it ends at byte 1024 and counts, while at 987 it
// ends at byte 1025 and does not.
TEST(ErrorPage, MarkerMustEndWithinTheFirst1024Bytes)
{
    Folder folder;
    struct Case {
        const char* label;
        std::string bytes;
        bool error_page;
    };
    const std::string marker(downloads::ERROR_MARKER);
    const Case cases[] = {
        { "at_start", with_marker_at(0, 2000), true },
        { "exactly_the_marker", marker, true },
        { "at_986", with_marker_at(986, 2000), true },
        { "at_987", with_marker_at(987, 2000), false },
        { "later", with_marker_at(1500, 2000), false },
        { "short_file", marker.substr(0, 37), false },
        { "other_case", "<META name=\"velnor-error\" content=\"1\">" + std::string(100, 'x'), false },
        { "other_quotes", "<meta name='velnor-error' content='1'>" + std::string(100, 'x'), false },
        { "empty", "", false },
    };
    // Each case gets its own file named by its label, so one folder serves every case and a
    // failure names its case.
    for (const auto& c : cases) {
        write_file(folder / c.label, c.bytes);
        EXPECT_EQ(downloads::is_error_page(folder / c.label), c.error_page) << c.label;
    }
    // A missing file and a folder both count as no error page rather than raising an error.
    EXPECT_FALSE(downloads::is_error_page(folder / "missing"));
    EXPECT_FALSE(downloads::is_error_page(folder.path()));
}

// ---- moving a staged file ----------------------------------------------------------------------

int cross_volume_rename(const char*, const char*)
{
    // Fails the way rename does across file systems, with EXDEV, so move_file must take its
    // copying route even on one volume.
    errno = EXDEV;
    return -1;
}

int stuck_unlink(const char*)
{
    // Fails with EBUSY, so the staged file cannot be removed once its copy is made.
    errno = EBUSY;
    return -1;
}

// With the real steps on one volume, the staged file replaces an existing target and is gone
// afterwards.
TEST(MoveFile, RenamesAndReplaces)
{
    Folder folder;
    write_file(folder / "staged", "new");
    write_file(folder / "chosen", "old");
    EXPECT_TRUE(downloads::move_file(folder / "staged", folder / "chosen"));
    EXPECT_EQ(read_file(folder / "chosen"), "new");
    EXPECT_FALSE(exists_or_link(folder / "staged"));
}

TEST(MoveFile, CopiesContentAndPermissionsWhenRenameFails)
{
    Folder folder;
    write_file(folder / "staging" / "staged", std::string(200000, 'z'));
    // Mode 0640 lets the check below show that the copy took the source's permissions rather than
    // fresh defaults.
    std::filesystem::permissions(folder / "staging" / "staged", std::filesystem::perms(0640));
    write_file(folder / "out" / "chosen", "old");
    EXPECT_TRUE(
        downloads::move_file(folder / "staging" / "staged", folder / "out" / "chosen", { cross_volume_rename }));
    EXPECT_EQ(read_file(folder / "out" / "chosen"), std::string(200000, 'z'));
    EXPECT_EQ(std::filesystem::status(folder / "out" / "chosen").permissions(), std::filesystem::perms(0640));
    EXPECT_FALSE(exists_or_link(folder / "staging" / "staged"));
    // Nothing but the chosen file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "out"), {}), 1);
}

TEST(MoveFile, CopyStaysWhenTheStagedFileCannotBeDeleted)
{
    Folder folder;
    write_file(folder / "staged", "data");
    // When removing the source fails, move_file reports failure, yet the copy already stands at
    // the target and the source stays too, so the data exists twice rather than nowhere.
    EXPECT_FALSE(downloads::move_file(folder / "staged", folder / "chosen", { cross_volume_rename, stuck_unlink }));
    EXPECT_EQ(read_file(folder / "chosen"), "data");
    EXPECT_TRUE(exists_or_link(folder / "staged"));
}

TEST(MoveFile, FailedCopyLeavesNothingHalfWritten)
{
    Folder folder;
    write_file(folder / "staged", "data");
    // The target's folder does not exist, so the copy fails, and move_file does not create that
    // folder.
    EXPECT_FALSE(downloads::move_file(folder / "staged", folder / "missing" / "chosen", { cross_volume_rename }));
    EXPECT_FALSE(exists_or_link(folder / "missing"));
    // A source that cannot be read leaves the chosen file as it was.
    write_file(folder / "chosen", "old");
    // A missing source fails before the existing target is touched.
    EXPECT_FALSE(downloads::move_file(folder / "absent", folder / "chosen", { cross_volume_rename }));
    EXPECT_EQ(read_file(folder / "chosen"), "old");
    // Only staged and chosen remain: neither failed move left a temporary file or created the
    // absent source.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST(MoveFile, AcrossVolumesForReal)
{
    // Needs /dev/shm to be writable and searchable; without it the test is skipped, not failed.
    if (::access("/dev/shm", W_OK | X_OK) != 0)
        GTEST_SKIP() << "no second volume here";
    Folder shm("/dev/shm");
    Folder folder;
    struct stat a {
    }, b {};
    // Equal st_dev values mean both folders share a file system, where the real rename would
    // succeed and prove nothing about copying, so that case is skipped too.
    if (::stat(shm.path().c_str(), &a) != 0 || ::stat(folder.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume here";
    write_file(folder / "staged", "bytes");
    // No step is replaced here: the real rename's own cross-device failure has to lead to the
    // copy.
    EXPECT_TRUE(downloads::move_file(folder / "staged", shm / "chosen"));
    EXPECT_EQ(read_file(shm / "chosen"), "bytes");
    EXPECT_FALSE(exists_or_link(folder / "staged"));
}

// ---- moving a finished download to its free name ------------------------------------------------

template <int Error> int fails(const char*, const char*)
{
    // Sets errno to the template argument and fails, so one template gives a failing step for each
    // error code the cases need.
    errno = Error;
    return -1;
}

// Each case replaces rename_new, link, both or neither with a failing step, and says whether the
// target already exists.
struct MoveNewCase {
    const char* label;
    // A step replaced by one that fails, as on file systems that cannot do it; null: the real one.
    int (*rename_new)(const char*, const char*);
    int (*link)(const char*, const char*);
    bool target_taken;
};

class MoveNew : public ::testing::TestWithParam<MoveNewCase> { };

// Whatever route move_new has to take, it moves the whole file with its mode. If the target
// exists, it fails with EEXIST and leaves both the target and the staged file as they were.
TEST_P(MoveNew, MovesWholeOrNotAtAllAndNeverReplaces)
{
    Folder folder;
    const auto staged = folder / "staging" / "download";
    const auto target = folder / "chosen" / "report.pdf";
    write_file(staged, std::string(100000, 'z'));
    std::filesystem::permissions(staged, std::filesystem::perms(0640));
    std::filesystem::create_directories(target.parent_path());
    if (GetParam().target_taken)
        write_file(target, "the user's");
    // A default FileOps holds the real steps; only the members a case names are overwritten.
    downloads::FileOps ops;
    if (GetParam().rename_new)
        ops.rename_new = GetParam().rename_new;
    if (GetParam().link)
        ops.link = GetParam().link;

    auto moved = downloads::move_new(staged, target, ops);
    if (GetParam().target_taken) {
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().message, velnor::os_error_text(EEXIST));
        EXPECT_EQ(read_file(target), "the user's");
        EXPECT_EQ(read_file(staged), std::string(100000, 'z'));
    } else {
        ASSERT_TRUE(moved.ok()) << moved.error().message;
        EXPECT_EQ(read_file(target), std::string(100000, 'z'));
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
        EXPECT_FALSE(exists_or_link(staged));
    }
    // In every case the target's folder holds exactly one entry, so no partial or temporary file
    // survives a success or a refusal.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// Each label becomes the test name's suffix, so labels must be unique and use only characters
// gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(FileSystems, MoveNew,
    ::testing::Values(MoveNewCase { "rename", nullptr, nullptr, false },
        MoveNewCase { "rename_taken", nullptr, nullptr, true }, MoveNewCase { "link", fails<EINVAL>, nullptr, false },
        MoveNewCase { "link_taken", fails<EINVAL>, nullptr, true },
        MoveNewCase { "other_volume", fails<EXDEV>, nullptr, false },
        MoveNewCase { "other_volume_taken", fails<EXDEV>, nullptr, true },
        MoveNewCase { "no_links", fails<EINVAL>, fails<EPERM>, false },
        MoveNewCase { "no_links_taken", fails<EINVAL>, fails<EPERM>, true }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MoveNewFails, ACopyThatCannotBeMadeLeavesNothing)
{
    Folder folder;
    write_file(folder / "staged", "data");
    // With rename_new failing as EXDEV, move_new copies. The copy into a missing folder fails with
    // ENOENT, the folder is not created, and the staged file keeps its data.
    auto moved = downloads::move_new(folder / "staged", folder / "missing" / "chosen", { .rename_new = fails<EXDEV> });
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().message, velnor::os_error_text(ENOENT));
    EXPECT_FALSE(exists_or_link(folder / "missing"));
    EXPECT_EQ(read_file(folder / "staged"), "data");
}

} // namespace
