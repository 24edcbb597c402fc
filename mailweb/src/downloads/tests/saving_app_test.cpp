// The save dialog's remembered folder and mail_reveal, on the fake shell.

#include "app_test_support.hpp"
#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "test_files.hpp"

#include <climits>

using apptest::Harness;
using downloads::testing::Folder;
using downloads::testing::write_file;
using shell::Json;

namespace {

// The origin passed to invoke, so mail_reveal is called as from the app's own pages.
const std::string LOCAL = shell::LOCAL_ORIGIN;

// ask_where blocks, so it runs on a thread of its own as its callers do.
std::optional<std::filesystem::path> ask_on_thread(
    Harness& h, const std::string& name, std::optional<shell::Window> parent = std::nullopt)
{
    std::optional<std::filesystem::path> answer;
    std::atomic<bool> done = false;
    // The thread writes answer and done while this one waits. join comes before answer is read, so
    // the write is complete and the captured references are still alive.
    std::thread thread([&] {
        answer = downloads::ask_where(h.handle(), downloads::safe_name(name), parent);
        done = true;
    });
    // If the wait times out the expectation fails, yet join still waits for the thread to finish.
    EXPECT_TRUE(h.fake->wait_until([&] { return done.load(); }));
    thread.join();
    return answer;
}

// Each dialog starts in the folder of the last successful save. A cancel leaves that unchanged,
// and a remembered folder that no longer exists falls back to the default Downloads folder under
// the harness home.
TEST(SaveDialog, StartsWhereTheLastOneSaved)
{
    Harness h;
    h.start_with_mailbox();
    Folder first;
    std::filesystem::create_directories(first / "inner");

    h.fake->answer_save(first / "inner" / "a.pdf");
    EXPECT_EQ(ask_on_thread(h, "a.pdf"), first / "inner" / "a.pdf");
    h.fake->answer_save(std::nullopt);
    EXPECT_EQ(ask_on_thread(h, "b.pdf"), std::nullopt);
    h.fake->answer_save(first / "c.pdf");
    EXPECT_EQ(ask_on_thread(h, "c.pdf"), first / "c.pdf");
    // The folder of the last save was deleted since.
    std::filesystem::remove(first.path() / "inner");
    h.fake->answer_save(first / "inner" / "d.pdf");
    // This answer points into the deleted folder, so the dialog after it cannot start there and
    // falls back.
    ask_on_thread(h, "d.pdf");
    ask_on_thread(h, "e.pdf");

    auto dialogs = h.fake->save_dialogs();
    ASSERT_EQ(dialogs.size(), 5u);
    EXPECT_EQ(dialogs[0].title, "Save download");
    EXPECT_EQ(dialogs[0].file_name, "a.pdf");
    // The first dialog has no earlier save, so it starts in the default folder.
    EXPECT_EQ(dialogs[0].directory, h.home / "Downloads");
    EXPECT_EQ(dialogs[0].parent, "mail");
    // A cancel changes nothing.
    EXPECT_EQ(dialogs[1].directory, first / "inner");
    EXPECT_EQ(dialogs[2].directory, first / "inner");
    EXPECT_EQ(dialogs[3].directory, first.path());
    EXPECT_EQ(dialogs[4].directory, h.home / "Downloads");
}

TEST(SaveDialog, StartsInTheDownloadsFolderTheDesktopNames)
{
    Harness h;
    h.start_with_mailbox();
    // A user-dirs.dirs entry, with $HOME expanded, chooses the starting folder when nothing was
    // saved yet.
    write_file(h.home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    h.fake->answer_save(std::nullopt);
    ask_on_thread(h, "a.pdf");
    ASSERT_EQ(h.fake->save_dialogs().size(), 1u);
    EXPECT_EQ(h.fake->save_dialogs()[0].directory, h.home / "Fetched");
}

TEST(SaveDialog, ParentIsTheGivenWindowElseTheFrontMailboxElseNone)
{
    Harness h;
    // Before start_with_mailbox there is no mailbox window, so this dialog gets no parent.
    ask_on_thread(h, "a");
    h.start_with_mailbox();
    ask_on_thread(h, "b");
    // An explicitly given window wins over the front mailbox.
    ask_on_thread(h, "c", shell::Window(h.fake, "email-1"));
    auto dialogs = h.fake->save_dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_FALSE(dialogs[0].parent);
    EXPECT_EQ(dialogs[1].parent, "mail");
    EXPECT_EQ(dialogs[2].parent, "email-1");
}

// ---- mail_reveal -------------------------------------------------------------------------------

class Reveal : public ::testing::Test {
protected:
    // Lays out the default Downloads folder, two sibling folders whose names begin with
    // "Downloads", and a folder elsewhere, each with one file.
    void SetUp() override
    {
        h.start_with_mailbox();
        write_file(downloads_folder / "a.pdf", "a");
        std::filesystem::create_directories(downloads_folder / "inner");
        write_file(h.home / "Downloads2" / "b.pdf", "b");
        write_file(h.home / "Downloads-old" / "c.pdf", "c");
        write_file(outside / "d.pdf", "d");
    }
    // The answer: true or false, or the rejection's text.
    Json answer(const std::string& path)
    {
        // mail_reveal is invoked as from the mail window. A rejected call answers with its error
        // text rather than a boolean.
        auto answer = h.fake->invoke("mail", LOCAL, "mail_reveal", Json { { "path", path } });
        EXPECT_TRUE(h.fake->wait_until([&] { return answer->ready(); }));
        return answer->json();
    }
    bool reveal(const std::filesystem::path& path) { return answer(path.string()) == Json(true); }

    Harness h;
    std::filesystem::path downloads_folder = h.home / "Downloads";
    Folder outside;
};

// A file is revealed when its canonical path lies inside the canonical default folder, so ".." and
// links from outside resolve into it. Folders, missing files, empty or relative paths and the
// look-alike siblings are refused.
TEST_F(Reveal, InsideTheDefaultFolderByCanonicalPath)
{
    struct Case {
        const char* label;
        std::filesystem::path path;
        bool revealed;
    };
    std::filesystem::create_symlink(downloads_folder / "a.pdf", outside / "link-in.pdf");
    const Case cases[] = {
        { "file", downloads_folder / "a.pdf", true },
        { "through_dot_dot", downloads_folder / "inner" / ".." / "a.pdf", true },
        { "from_outside_by_dot_dot", h.home / "Downloads2" / ".." / "Downloads" / "a.pdf", true },
        { "link_from_outside", outside / "link-in.pdf", true },
        { "the_folder", downloads_folder, false },
        { "a_folder_inside", downloads_folder / "inner", false },
        { "missing", downloads_folder / "gone.pdf", false },
        { "sibling", h.home / "Downloads2" / "b.pdf", false },
        { "sibling_dash", h.home / "Downloads-old" / "c.pdf", false },
        { "outside", outside / "d.pdf", false },
        { "empty", "", false },
        { "relative", "Downloads/a.pdf", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reveal(c.path), c.revealed) << c.label;
    const auto target = std::filesystem::canonical(downloads_folder / "a.pdf");
    // Exactly the four accepted cases reached the shell, each as the canonical target.
    EXPECT_EQ(h.fake->revealed(), (std::vector<std::filesystem::path> { target, target, target, target }));
}

// A path the kernel would refuse is refused before anything looks at the file system: one past
// the limit would still reach the file here, as runs of "/" count as one.
TEST_F(Reveal, APathLongerThanTheSystemTakesIsRefusedBeforeItIsLookedAt)
{
    const std::string file = (downloads_folder / "a.pdf").string();
    // Pads the file's path with leading slashes to PATH_MAX - 1 bytes, the longest accepted; the
    // padded path still names the same file.
    const std::string at_limit = std::string(PATH_MAX - 1 - file.size(), '/') + file;
    EXPECT_EQ(answer(at_limit), Json(true));
    const std::string refusal = "invalid args `path` for command `mail_reveal`: a path is at most "
        + std::to_string(PATH_MAX - 1) + " bytes long";
    // One more byte makes PATH_MAX and is refused with this message.
    EXPECT_EQ(answer("/" + at_limit), Json(refusal));
    std::string dot_dots;
    while (dot_dots.size() < 1000000)
        dot_dots += "tmp/../";
    // Over a million bytes of "tmp/../" would resolve to a short path, but the length alone is
    // refused first.
    EXPECT_EQ(answer(dot_dots + "a.pdf"), Json(refusal));
    // Only the at-limit call reached the shell.
    EXPECT_EQ(h.fake->revealed().size(), 1u);
}

TEST_F(Reveal, OutsideOnlyWhatTheAppSaved)
{
    // A link inside the folder pointing outside resolves outside and is refused.
    std::filesystem::create_symlink(outside / "d.pdf", downloads_folder / "link-out.pdf");
    EXPECT_FALSE(reveal(downloads_folder / "link-out.pdf"));
    EXPECT_FALSE(reveal(outside / "d.pdf"));

    std::filesystem::create_directory(outside / "inner");
    // remember registers a file saved elsewhere by its canonical path, so both the direct path and
    // the link in the folder now reach it.
    h.handle().state<downloads::Downloads>().remember(outside / "inner" / ".." / "d.pdf");
    EXPECT_TRUE(reveal(outside / "d.pdf"));
    EXPECT_TRUE(reveal(downloads_folder / "link-out.pdf"));
    EXPECT_EQ(h.fake->revealed().back(), std::filesystem::canonical(outside / "d.pdf"));

    // A saved file that became a folder, or went, is no longer revealed.
    std::filesystem::remove(outside / "d.pdf");
    // A registered path is revealed only while it is still a file.
    EXPECT_FALSE(reveal(outside / "d.pdf"));
    std::filesystem::create_directory(outside / "d.pdf");
    EXPECT_FALSE(reveal(outside / "d.pdf"));
    // A path that could not be made canonical was never registered.
    h.handle().state<downloads::Downloads>().remember(outside / "never.pdf");
    write_file(outside / "never.pdf", "late");
    EXPECT_FALSE(reveal(outside / "never.pdf"));
}

TEST_F(Reveal, WithoutADefaultFolderOnlySavedFiles)
{
    // With the default folder gone, only files passed to remember are revealed.
    std::filesystem::remove_all(downloads_folder);
    EXPECT_FALSE(reveal(h.home / "Downloads2" / "b.pdf"));
    h.handle().state<downloads::Downloads>().remember(h.home / "Downloads2" / "b.pdf");
    EXPECT_TRUE(reveal(h.home / "Downloads2" / "b.pdf"));
}

} // namespace
