// The download handler of the mailbox windows, its ask threads and the announcement of saved
// files, on the fake shell.

#include "app_test_support.hpp"
#include "core/windows.hpp"
#include "downloads/announce.hpp"
#include "downloads/folders.hpp"
#include "downloads/handler.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "test_files.hpp"
#include "velnor/text.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using apptest::Harness;
using downloads::testing::exists_or_link;
using downloads::testing::Folder;
using downloads::testing::read_file;
using downloads::testing::repeat;
using downloads::testing::write_file;
using shell::Json;

namespace {

const std::string URL = "https://mail.test/api/files/7?download=1";
// Content that ends with this marker early enough counts as an error page, and the handler deletes
// it instead of saving it.
const std::string MARKER(downloads::ERROR_MARKER);
const std::string CJK = "\xE4\xB8\xAD"; // U+4E2D, three bytes

class Handler : public ::testing::Test {
protected:
    void SetUp() override { h.start_with_mailbox(); }

    void choose_folder() { ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), chosen.path()).ok()); }
    // The request as the webview makes it, then the file it writes.
    shell::fake::FakeBackend::Download download(
        const std::string& url, const std::filesystem::path& proposed, const std::string& bytes = "file bytes")
    {
        // The fake gives a destination only to an accepted download. The bytes are then written
        // there as the webview would write them.
        auto started = h.fake->request_download("mail", url, proposed);
        EXPECT_TRUE(started.destination);
        if (started.destination)
            write_file(*started.destination, bytes);
        return started;
    }
    // Every name of "a.pdf" in the chosen folder taken.
    void take_every_name()
    {
        write_file(chosen / "a.pdf", "0");
        for (int n = 1; n <= downloads::NUMBERED_NAMES; ++n)
            write_file(chosen / ("a (" + std::to_string(n) + ").pdf"), std::to_string(n));
    }
    // The payloads of "velnor://downloaded", once there are `count`.
    std::vector<Json> announced(std::size_t count)
    {
        // This waits until at least `count` announcements exist, then returns all of them in
        // order, not only the new ones.
        EXPECT_TRUE(h.fake->wait_until([&] { return h.events("velnor://downloaded").size() >= count; }));
        std::vector<Json> payloads;
        for (const auto& event : h.events("velnor://downloaded"))
            payloads.push_back(event.payload);
        return payloads;
    }
    std::filesystem::path staging() { return downloads::staging(h.handle()); }
    bool nothing_staged()
    {
        std::error_code error;
        // With the error_code form, a staging folder that does not exist gives the end iterator,
        // so it counts as nothing staged.
        return std::filesystem::directory_iterator(staging(), error) == std::filesystem::directory_iterator();
    }
    bool saved(const std::filesystem::path& path)
    {
        // The path is made canonical before the lookup, which needs the file to exist.
        return h.handle().state<downloads::Downloads>().saved(std::filesystem::canonical(path));
    }
    // Whether `folder` lies on another volume than the staging folder.
    bool on_another_volume(const std::filesystem::path& folder)
    {
        struct stat a {
        }, b {};
        // This compares device numbers. An empty path or a failed stat reads as the same volume,
        // so the calling test skips.
        return !folder.empty() && ::stat(folder.c_str(), &a) == 0
            && ::stat(h.fake->config_root().parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    std::string page_log() { return read_file(h.home / ".local" / "state" / "io.velnor.mail" / "page.log"); }

    Harness h;
    Folder chosen;
};

TEST_F(Handler, EveryMailboxWindowHasIt)
{
    const url::Url& home = h.handle().state<core::Home>().url;
    // A second mailbox window is opened directly through core::window, not through the menu.
    ASSERT_TRUE(core::window(h.handle(), "mail-2", core::mailbox_page(home), home).ok());
    for (const char* label : { "mail", "mail-2" }) {
        EXPECT_TRUE(h.window(label)->config.on_download_requested) << label;
        EXPECT_TRUE(h.window(label)->config.on_download_finished) << label;
    }
}

TEST_F(Handler, ChosenFolderGetsTheFreeNameAndTheFocusedPageHearsOfIt)
{
    choose_folder();
    // Since "report.pdf" is already taken by the person's file, the download gets the first
    // numbered free name.
    write_file(chosen / "report.pdf", "older");
    h.fake->user_focuses("mail");
    const auto started = download(URL, "/proposed/by/webview/report.pdf");
    // The webview writes in a folder of the download's own, never beside the user's files.
    EXPECT_EQ(started.destination->parent_path().parent_path(), staging());
    h.fake->finish_download(started.id, true);

    const auto path = chosen / "report (1).pdf";
    auto events = h.events("velnor://downloaded");
    // The lambda refreshes `events` each time it polls, so after the wait it holds the single
    // announcement.
    ASSERT_TRUE(h.fake->wait_until([&] { return (events = h.events("velnor://downloaded")).size() == 1; }));
    EXPECT_EQ(events[0].target, "mail");
    EXPECT_EQ(events[0].payload,
        (Json { { "folder", chosen.path().string() }, { "name", "report (1).pdf" }, { "path", path.string() } }));
    EXPECT_EQ(read_file(path), "file bytes");
    EXPECT_TRUE(saved(path));
    EXPECT_EQ(read_file(chosen / "report.pdf"), "older");
    // The download's own staging subfolder is removed once the file has moved out.
    EXPECT_FALSE(exists_or_link(started.destination->parent_path()));
    // Settling first gives any notice time to appear; a focused mailbox gets the event and no
    // notice.
    h.fake->settle();
    EXPECT_TRUE(h.fake->notifications().empty());
}

TEST_F(Handler, UnfocusedWindowAlsoGetsANotice)
{
    choose_folder();
    // With focus on no window, the saved file is announced both to the page and by a notice.
    h.fake->user_focuses("none");
    h.fake->finish_download(download(URL, "a.txt").id, true);
    EXPECT_EQ(announced(1).size(), 1u);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.fake->notifications().size() == 1; }));
    EXPECT_EQ(h.fake->notifications()[0].title, "Downloaded a.txt");
    EXPECT_TRUE(saved(chosen / "a.txt"));
}

TEST_F(Handler, ProposedNamesNeverLeaveTheFolderNorLieNorOverflow)
{
    choose_folder();
    struct Case {
        std::string proposed;
        std::string name;
    };
    // The cases run in order into one folder, so later names collide with earlier ones. "" takes
    // "download", so "/", ".." and "/x/.." get "download (1)" to "(3)", and "a/../../b" gets "b
    // (1)". NUL, control and bidi characters become "_". The 90 three-byte characters are cut to
    // 81 whole ones, 243 bytes, and keep ".pdf".
    const Case cases[] = {
        { "", "download" },
        { "/", "download (1)" },
        { "..", "download (2)" },
        { "/x/..", "download (3)" },
        { "/x/.", "x" },
        { "/a/b/", "b" },
        { "a/../../b", "b (1)" },
        { std::string("/w/..\0/../c", 11), "c" },
        { std::string("/w/x\0y", 6), "x_y" },
        { "/w/new\nline\x1b.txt", "new_line_.txt" },
        { "/w/rtl\u202Egnp.exe", "rtl_gnp.exe" },
        { "/w/" + repeat(CJK, 90) + ".pdf", repeat(CJK, 81) + ".pdf" },
    };
    // `n` counts the announcements so far, and each case waits for its own one.
    std::size_t n = 0;
    for (const auto& c : cases) {
        h.fake->finish_download(download(URL, c.proposed).id, true);
        const auto payloads = announced(++n);
        ASSERT_EQ(payloads.size(), n) << c.name;
        EXPECT_EQ(payloads.back()["path"], (chosen / c.name).string());
        EXPECT_EQ(read_file(chosen / c.name), "file bytes") << c.name;
    }
    // One file per case shows that no download replaced another's file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(chosen.path()), {}), static_cast<long>(n));
}

TEST_F(Handler, ErrorPagesAreDeletedAndNothingIsSaid)
{
    choose_folder();
    // 986 spaces put the marker's end at byte 1024 at most, so this download into the chosen
    // folder is an error page.
    const auto direct = download(URL, "a.pdf", std::string(986, ' ') + MARKER);
    h.fake->finish_download(direct.id, true);
    EXPECT_FALSE(exists_or_link(*direct.destination));

    // With ask-each-time set again, the next download is staged. Its error page is deleted before
    // any save dialog opens.
    ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), std::nullopt).ok());
    const auto staged = download(URL, "a.pdf", MARKER);
    EXPECT_EQ(staged.destination->parent_path().parent_path(), staging());
    h.fake->finish_download(staged.id, true);
    EXPECT_FALSE(exists_or_link(*staged.destination));

    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
    EXPECT_TRUE(h.fake->save_dialogs().empty());
    EXPECT_TRUE(h.fake->notifications().empty());
    EXPECT_TRUE(std::filesystem::is_empty(chosen.path()));
    EXPECT_TRUE(nothing_staged());
}

TEST_F(Handler, AMarkerEndingPastByte1024DoesNotCount)
{
    choose_folder();
    h.fake->user_focuses("mail");
    // One more space than the error-page case puts the marker's end past byte 1024, so the file is
    // saved and announced.
    h.fake->finish_download(download(URL, "a.pdf", std::string(987, ' ') + MARKER).id, true);
    EXPECT_EQ(announced(1).size(), 1u);
    EXPECT_TRUE(exists_or_link(chosen / "a.pdf"));
}

TEST_F(Handler, FailedDirectDownloadLeavesNothingAndUnknownFinishTouchesNothing)
{
    choose_folder();
    const auto failed = download(URL, "a.pdf", "partial");
    h.fake->finish_download(failed.id, false);
    EXPECT_FALSE(exists_or_link(*failed.destination));
    EXPECT_TRUE(std::filesystem::is_empty(chosen.path()));

    // A finish for a download that has no plan, naming a file of the user's.
    write_file(chosen / "x", "the user's");
    // Id 999 has no plan, so neither a successful nor a failed finish may touch the person's file
    // it names.
    downloads::on_download_finished(
        h.handle(), *h.handle()->window("mail"), shell::DownloadFinished { 999, URL, chosen / "x", true });
    downloads::on_download_finished(
        h.handle(), *h.handle()->window("mail"), shell::DownloadFinished { 999, URL, chosen / "x", false });
    EXPECT_EQ(read_file(chosen / "x"), "the user's");
    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
}

TEST_F(Handler, TwoDownloadsOfOneUrlKeepTheirOwnPlans)
{
    choose_folder();
    h.fake->user_focuses("mail");
    // Both downloads share one URL. Each keeps its own plan, and the free name is chosen at each
    // finish: first "a.pdf", then "a (1).pdf".
    const auto first = download(URL, "a.pdf", "first");
    const auto second = download(URL, "a.pdf", "second");
    h.fake->finish_download(first.id, true);
    EXPECT_EQ(announced(1).back()["name"], "a.pdf");
    h.fake->finish_download(second.id, true);
    EXPECT_EQ(announced(2).back()["name"], "a (1).pdf");
    EXPECT_EQ(read_file(chosen / "a.pdf"), "first");
    EXPECT_EQ(read_file(chosen / "a (1).pdf"), "second");
}

TEST_F(Handler, NoFreeNameRefusesTheDownloadAndTellsThePage)
{
    choose_folder();
    take_every_name();
    // A name is looked for at request time; with every name taken, the request is refused before
    // any destination exists.
    const auto refused = h.fake->request_download("mail", URL, "a.pdf");
    EXPECT_FALSE(refused.destination);
    // Draining delivers the refused download's finish. The page then hears the proposed name, and
    // the page log gets the reason.
    h.fake->drain(); // its finish
    EXPECT_EQ(read_file(chosen / "a.pdf"), "0");
    auto failed = h.events("velnor://download-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].target, "mail");
    EXPECT_EQ(failed[0].payload, Json("a.pdf"));
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
    EXPECT_NE(page_log().find("A download was refused: no free name for \"a.pdf\""), std::string::npos) << page_log();
    EXPECT_TRUE(nothing_staged());
}

TEST_F(Handler, ARefusedDownloadsFinishLeavesARunningDownloadOfTheSameUrlAlone)
{
    // An asked download is running when the same link is followed again into a chosen folder
    // where every name is taken.
    const auto running = download(URL, "a.pdf", "running");
    choose_folder();
    take_every_name();
    // The refused request has the same URL, and its finish must not end the running download's
    // plan.
    EXPECT_FALSE(h.fake->request_download("mail", URL, "a.pdf").destination);
    h.fake->drain(); // the refused download's finish
    EXPECT_EQ(read_file(*running.destination), "running");

    Folder target;
    h.fake->answer_save(target / "a.pdf");
    h.fake->finish_download(running.id, true);
    EXPECT_EQ(announced(1)[0]["path"], (target / "a.pdf").string());
    EXPECT_EQ(read_file(target / "a.pdf"), "running");
}

TEST_F(Handler, ANameTakenBeforeTheFinishIsNeverReplaced)
{
    choose_folder();
    const auto started = download(URL, "a.pdf", "downloaded");
    // The name is picked at finish, so a file made after the start pushes the download to "a
    // (1).pdf".
    write_file(chosen / "a.pdf", "the user's");
    h.fake->finish_download(started.id, true);
    EXPECT_EQ(announced(1)[0]["name"], "a (1).pdf");
    EXPECT_EQ(read_file(chosen / "a.pdf"), "the user's");
    EXPECT_EQ(read_file(chosen / "a (1).pdf"), "downloaded");
}

TEST_F(Handler, AFolderGoneBeforeTheFinishTellsThePageAndLogsWhy)
{
    choose_folder();
    const auto started = download(URL, "a.pdf");
    // Removing the chosen folder before the finish makes the move fail with ENOENT. The page hears
    // the name, the log names the folder and the system text, and the staging subfolder is still
    // removed.
    std::filesystem::remove(chosen.path());
    h.fake->finish_download(started.id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://download-failed").size() == 1; }));
    EXPECT_EQ(h.events("velnor://download-failed")[0].payload, Json("a.pdf"));
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
    EXPECT_FALSE(exists_or_link(started.destination->parent_path()));
    EXPECT_NE(
        page_log().find("A download was not saved in " + chosen.path().string() + ": " + velnor::os_error_text(ENOENT)),
        std::string::npos)
        << page_log();
}

TEST_F(Handler, ChosenFolderOnAnotherVolumeIsReachedByCopy)
{
    // /dev/shm stands in as a second volume; a plain rename cannot cross devices, so the file must
    // arrive by copy.
    if (::access("/dev/shm", W_OK | X_OK) != 0)
        GTEST_SKIP() << "no second volume here";
    Folder shm("/dev/shm");
    if (!on_another_volume(shm.path()))
        GTEST_SKIP() << "no second volume here";
    ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), shm.path()).ok());
    const auto started = download(URL, "a.pdf", "across");
    h.fake->finish_download(started.id, true);
    EXPECT_EQ(announced(1)[0]["path"], (shm / "a.pdf").string());
    EXPECT_EQ(read_file(shm / "a.pdf"), "across");
    EXPECT_FALSE(exists_or_link(started.destination->parent_path()));
}

// ---- asked downloads -------------------------------------------------------------------------

TEST_F(Handler, AskedDownloadMovesWhereTheUserSays)
{
    // This file from an earlier run stays, because each download stages in a subfolder of its own.
    write_file(staging() / "left.pdf", "from an earlier run");
    const auto started = download(URL, "/w/my report.pdf", "content");
    const auto staged = *started.destination;
    EXPECT_EQ(staged.parent_path().parent_path(), staging());
    Folder target;
    // The person's answer names an existing file, and an asked download replaces it.
    write_file(target / "old.pdf", "replaced");
    h.fake->answer_save(target / "old.pdf");
    h.fake->user_focuses("mail");
    h.fake->finish_download(started.id, true);

    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://downloaded").size() == 1; }));
    EXPECT_EQ(read_file(target / "old.pdf"), "content");
    EXPECT_FALSE(exists_or_link(staged.parent_path()));
    EXPECT_EQ(read_file(staging() / "left.pdf"), "from an earlier run");
    EXPECT_EQ(h.events("velnor://downloaded")[0].payload["path"], (target / "old.pdf").string());
    EXPECT_TRUE(saved(target / "old.pdf"));
    auto dialogs = h.fake->save_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // The dialog proposes only the last part of the webview's proposed path.
    EXPECT_EQ(dialogs[0].file_name, "my report.pdf");
    EXPECT_EQ(dialogs[0].parent, "mail");
}

// The threads of this process.
std::size_t own_threads()
{
    std::error_code error;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task", error), {}));
}

TEST_F(Handler, AWindowsAskedDownloadsShowTheirDialogsOneAtATimeInOrderAndKeepTheirFiles)
{
    h.fake->hold_file_dialogs(true);
    const auto first = download(URL, "first.pdf", "1");
    h.fake->finish_download(first.id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.fake->save_dialogs().size() == 1; }));
    h.fake->settle();
    // The thread count is taken with one dialog on screen, to compare once the other downloads are
    // queued.
    const auto threads = own_threads();
    // The rest of the window's downloads wait for the one dialog on screen, without a thread.
    std::vector<shell::fake::FakeBackend::Download> waiting;
    for (std::size_t i = 1; i < downloads::ASKS_PER_WINDOW; ++i) {
        waiting.push_back(download(URL, "file" + std::to_string(i) + ".pdf", std::to_string(i)));
        h.fake->finish_download(waiting.back().id, true);
    }
    h.fake->settle();
    EXPECT_EQ(h.fake->save_dialogs().size(), 1u);
    // Queued asks may add at most one thread, so they wait without a thread each.
    EXPECT_LE(own_threads(), threads + 1);
    for (const auto& started : waiting)
        EXPECT_TRUE(exists_or_link(*started.destination)) << *started.destination;

    // Answered one after another, in the order the downloads finished.
    Folder target;
    h.fake->answer_save(target / "first.pdf");
    for (std::size_t i = 1; i < downloads::ASKS_PER_WINDOW; ++i)
        h.fake->answer_save(i == 2 ? std::nullopt : std::optional(target / ("file" + std::to_string(i) + ".pdf")));
    h.fake->hold_file_dialogs(false);
    ASSERT_TRUE(h.fake->wait_until(
        [&] { return h.events("velnor://downloaded").size() == downloads::ASKS_PER_WINDOW - 1 && nothing_staged(); }));
    const auto dialogs = h.fake->save_dialogs();
    ASSERT_EQ(dialogs.size(), downloads::ASKS_PER_WINDOW);
    EXPECT_EQ(dialogs[0].file_name, "first.pdf");
    for (std::size_t i = 1; i < downloads::ASKS_PER_WINDOW; ++i) {
        const std::string name = "file" + std::to_string(i) + ".pdf";
        EXPECT_EQ(dialogs[i].file_name, name);
        // The cancelled file2 is expected to read as empty at the target, because it was never
        // moved there.
        EXPECT_EQ(read_file(target / name), i == 2 ? "" : std::to_string(i)) << name;
    }
    EXPECT_EQ(read_file(target / "first.pdf"), "1");
}

TEST_F(Handler, PastTheWindowsBoundAnAskedDownloadIsRefusedBeforeAnythingIsWritten)
{
    const url::Url& home = h.handle().state<core::Home>().url;
    ASSERT_TRUE(core::window(h.handle(), "mail-2", core::mailbox_page(home), home).ok());
    h.fake->hold_file_dialogs(true);
    // Counted from the request: running, staged or on screen alike.
    std::vector<shell::fake::FakeBackend::Download> asking;
    // These fill the window's bound; only the first reaches its dialog, and the rest are still
    // running.
    for (std::size_t i = 0; i < downloads::ASKS_PER_WINDOW; ++i)
        asking.push_back(download(URL, "a" + std::to_string(i) + ".pdf"));
    h.fake->finish_download(asking[0].id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.fake->save_dialogs().size() == 1; }));

    const auto refused = h.fake->request_download("mail", URL, "over.pdf");
    EXPECT_FALSE(refused.destination);
    h.fake->drain();
    const auto failed = h.events("velnor://download-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload, Json("over.pdf"));
    EXPECT_NE(page_log().find("A download was refused: " + std::to_string(downloads::ASKS_PER_WINDOW)
                  + " downloads of this window already wait for a save dialog"),
        std::string::npos)
        << page_log();
    // Nothing was staged for the refused one: only the ASKS_PER_WINDOW downloads have staging
    // entries.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(staging()), {}),
        static_cast<std::ptrdiff_t>(downloads::ASKS_PER_WINDOW));
    // Another window's download is its own.
    EXPECT_TRUE(h.fake->request_download("mail-2", URL, "other.pdf").destination);

    // A failed download and an answered dialog each make room again.
    h.fake->finish_download(asking[1].id, false);
    EXPECT_TRUE(download(URL, "again.pdf").destination);
    EXPECT_FALSE(h.fake->request_download("mail", URL, "over.pdf").destination);
    h.fake->hold_file_dialogs(false);
    // Releasing the dialogs ends asking[0]'s ask, and its staging subfolder goes. That frees
    // another place for "after.pdf".
    ASSERT_TRUE(h.fake->wait_until([&] { return !exists_or_link(asking[0].destination->parent_path()); }));
    EXPECT_TRUE(download(URL, "after.pdf").destination);
}

TEST_F(Handler, CancelledDialogDeletesTheStagedFile)
{
    const auto started = download(URL, "a.pdf");
    // No save answer is queued, so the dialog cancels and the staged subfolder is deleted.
    h.fake->finish_download(started.id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return !exists_or_link(started.destination->parent_path()); }));
    EXPECT_EQ(h.fake->save_dialogs().size(), 1u);
    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
}

TEST_F(Handler, FailedAskedDownloadNeverAsks)
{
    const auto started = download(URL, "a.pdf");
    // A failed download that asks deletes its staging folder and never opens a dialog.
    h.fake->finish_download(started.id, false);
    EXPECT_FALSE(exists_or_link(started.destination->parent_path()));
    h.fake->settle();
    EXPECT_TRUE(h.fake->save_dialogs().empty());
}

TEST_F(Handler, AnotherVolumeIsReachedByCopy)
{
    if (::access("/dev/shm", W_OK | X_OK) != 0)
        GTEST_SKIP() << "no second volume here";
    Folder shm("/dev/shm");
    if (!on_another_volume(shm.path()))
        GTEST_SKIP() << "no second volume here";
    const auto started = download(URL, "a.pdf", "across");
    h.fake->answer_save(shm / "a.pdf");
    h.fake->finish_download(started.id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://downloaded").size() == 1; }));
    EXPECT_EQ(read_file(shm / "a.pdf"), "across");
    EXPECT_FALSE(exists_or_link(*started.destination));
}

TEST_F(Handler, FailedMoveTellsTheFrontMailbox)
{
    const auto started = download(URL, "a.pdf");
    Folder target;
    // The answer names a folder that does not exist, so the move fails, the page hears the name
    // and the staged file is deleted.
    h.fake->answer_save(target / "missing" / "a.pdf");
    h.fake->finish_download(started.id, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://download-failed").size() == 1; }));
    auto failed = h.events("velnor://download-failed")[0];
    EXPECT_EQ(failed.target, "mail");
    EXPECT_EQ(failed.payload, Json("a.pdf"));
    EXPECT_FALSE(exists_or_link(*started.destination));
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
}

TEST_F(Handler, FailedMoveWithoutMailboxSendsNothing)
{
    write_file(staging() / "a.pdf", "x");
    // With the mailbox closed, the failure sends no event and the dialog has no parent.
    h.fake->user_closes("mail");
    Folder target;
    h.fake->answer_save(target / "missing" / "a.pdf");
    // finished is called directly, with a file placed by hand in staging, since no window is left
    // to start a download.
    downloads::finished(h.handle(), downloads::safe_name("a.pdf"), staging() / "a.pdf");
    ASSERT_TRUE(h.fake->wait_until([&] { return !exists_or_link(staging() / "a.pdf"); }));
    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
    EXPECT_FALSE(h.fake->save_dialogs().at(0).parent);
}

// ---- announcing ------------------------------------------------------------------------------

class Announce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is written before the mailbox starts, inside a "Reports" folder whose name the
        // notice body uses.
        write_file(file, "saved");
        h.start_with_mailbox();
    }
    size_t notices() { return h.fake->notifications().size(); }

    Harness h;
    Folder folder;
    std::filesystem::path file = folder / "Reports" / "q1.pdf";
};

TEST_F(Announce, FocusedMailboxGetsTheEventAndNoNotice)
{
    h.fake->user_focuses("mail");
    downloads::announce(h.handle(), file);
    auto events = h.events("velnor://downloaded");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "mail");
    EXPECT_EQ(events[0].payload.dump(), downloads::saved_payload(file).dump());
    // Waiting 300 ms with no notice shows that a focused mailbox gets only the event.
    EXPECT_FALSE(h.fake->wait_until([&] { return notices() > 0; }, std::chrono::milliseconds(300)));
}

TEST_F(Announce, UnfocusedMailboxGetsTheEventAndANotice)
{
    h.fake->user_focuses("none");
    h.fake->answer_notification(true);
    downloads::announce(h.handle(), file);
    EXPECT_EQ(h.events("velnor://downloaded").size(), 1u);
    ASSERT_TRUE(h.fake->wait_until([&] { return !h.fake->revealed().empty(); }));
    auto notice = h.fake->notifications().at(0);
    EXPECT_EQ(notice.app_identifier, "io.velnor.mail");
    EXPECT_EQ(notice.title, "Downloaded q1.pdf");
    EXPECT_EQ(notice.body, "In Reports. Click to show it.");
    EXPECT_FALSE(notice.sound);
    // A clicked notice reveals exactly the announced file.
    EXPECT_EQ(h.fake->revealed(), std::vector<std::filesystem::path> { file });
}

TEST_F(Announce, WithoutMailboxOnlyTheNoticeAndAClickRevealsEvenAMovedFile)
{
    h.fake->user_closes("mail");
    h.fake->answer_notification(true);
    downloads::announce(h.handle(), file);
    // The file is removed after the announcement, yet a click still reveals the announced path.
    std::filesystem::remove(file);
    ASSERT_TRUE(h.fake->wait_until([&] { return !h.fake->revealed().empty(); }));
    EXPECT_EQ(h.fake->revealed(), std::vector<std::filesystem::path> { file });
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
}

TEST_F(Announce, AnUnclickedNoticeRevealsNothing)
{
    h.fake->answer_notification(false);
    downloads::announce(h.handle(), file);
    ASSERT_TRUE(h.fake->wait_until([&] { return notices() == 1; }));
    // Settling gives an unclicked notice time to act, and still nothing is revealed.
    h.fake->settle();
    EXPECT_TRUE(h.fake->revealed().empty());
}

} // namespace
