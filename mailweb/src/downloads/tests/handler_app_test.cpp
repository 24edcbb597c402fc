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

#include <sys/stat.h>

using apptest::Harness;
using downloads::testing::exists_or_link;
using downloads::testing::Folder;
using downloads::testing::read_file;
using downloads::testing::write_file;
using shell::Json;

namespace {

const std::string URL = "https://mail.test/api/files/7?download=1";
const std::string MARKER(downloads::ERROR_MARKER);

class Handler : public ::testing::Test {
protected:
    void SetUp() override { h.start_with_mailbox(); }

    void choose_folder() { ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), chosen.path()).ok()); }
    // The request as the webview makes it, then the file it writes.
    std::filesystem::path download(
        const std::string& url, const std::filesystem::path& proposed, const std::string& bytes = "file bytes")
    {
        auto destination = h.fake->request_download("mail", url, proposed);
        EXPECT_TRUE(destination);
        if (!destination)
            return {};
        write_file(*destination, bytes);
        return *destination;
    }
    std::filesystem::path staging() { return downloads::staging(h.handle()); }
    bool saved(const std::filesystem::path& path)
    {
        return h.handle().state<downloads::Downloads>().saved(std::filesystem::canonical(path));
    }

    Harness h;
    Folder chosen;
};

TEST_F(Handler, EveryMailboxWindowHasIt)
{
    const url::Url& home = h.handle().state<app::Home>().url;
    ASSERT_TRUE(app::window(h.handle(), "mail-2", app::mailbox_page(home), home).ok());
    for (const char* label : { "mail", "mail-2" }) {
        EXPECT_TRUE(h.window(label)->config.on_download_requested) << label;
        EXPECT_TRUE(h.window(label)->config.on_download_finished) << label;
    }
}

TEST_F(Handler, ChosenFolderGetsTheFreeNameAndTheFocusedPageHearsOfIt)
{
    choose_folder();
    write_file(chosen / "report.pdf", "older");
    h.fake->user_focuses("mail");
    const auto path = download(URL, "/proposed/by/webview/report.pdf");
    EXPECT_EQ(path, chosen / "report (1).pdf");
    h.fake->finish_download("mail", URL, path, true);

    auto events = h.events("velnor://downloaded");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "mail");
    EXPECT_EQ(events[0].payload,
        (Json { { "folder", chosen.path().string() }, { "name", "report (1).pdf" }, { "path", path.string() } }));
    EXPECT_TRUE(saved(path));
    EXPECT_EQ(read_file(chosen / "report.pdf"), "older");
    h.fake->settle();
    EXPECT_TRUE(h.fake->notifications().empty());
}

TEST_F(Handler, UnfocusedWindowAlsoGetsANotice)
{
    choose_folder();
    h.fake->user_focuses("none");
    const auto path = download(URL, "a.txt");
    h.fake->finish_download("mail", URL, std::nullopt, true);
    EXPECT_EQ(h.events("velnor://downloaded").size(), 1u);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.fake->notifications().size() == 1; }));
    EXPECT_EQ(h.fake->notifications()[0].title, "Downloaded a.txt");
    EXPECT_TRUE(saved(path));
}

TEST_F(Handler, ProposedNamesNeverLeaveTheFolder)
{
    choose_folder();
    struct Case {
        std::string proposed;
        std::string name;
    };
    const Case cases[] = {
        { "", "download" },
        { "/", "download" },
        { "..", "download" },
        { "/x/..", "download" },
        { "/x/.", "x" },
        { "/a/b/", "b" },
        { "a/../../b", "b" },
        { std::string("/w/..\0/../c", 11), "c" },
        { std::string("/w/x\0y", 6), "x_y" },
        { "/w/new\nline\x1b.txt", "new_line_.txt" },
    };
    int n = 0;
    for (const auto& c : cases) {
        auto destination = h.fake->request_download("mail", URL + std::to_string(n++), c.proposed);
        ASSERT_TRUE(destination) << c.name;
        EXPECT_EQ(*destination, chosen / c.name);
    }
}

TEST_F(Handler, ErrorPagesAreDeletedAndNothingIsSaid)
{
    choose_folder();
    const auto direct = download(URL, "a.pdf", std::string(986, ' ') + MARKER);
    h.fake->finish_download("mail", URL, direct, true);
    EXPECT_FALSE(exists_or_link(direct));

    ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), std::nullopt).ok());
    const auto staged = download(URL, "a.pdf", MARKER);
    EXPECT_EQ(staged.parent_path(), staging());
    h.fake->finish_download("mail", URL, staged, true);
    EXPECT_FALSE(exists_or_link(staged));

    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
    EXPECT_TRUE(h.fake->save_dialogs().empty());
    EXPECT_TRUE(h.fake->notifications().empty());
}

TEST_F(Handler, AMarkerEndingPastByte1024DoesNotCount)
{
    choose_folder();
    h.fake->user_focuses("mail");
    const auto path = download(URL, "a.pdf", std::string(987, ' ') + MARKER);
    h.fake->finish_download("mail", URL, path, true);
    EXPECT_TRUE(exists_or_link(path));
    EXPECT_EQ(h.events("velnor://downloaded").size(), 1u);
}

TEST_F(Handler, FailedDirectDownloadAndUnknownFinishDoNothing)
{
    choose_folder();
    const auto path = download(URL, "a.pdf", "partial");
    h.fake->finish_download("mail", URL, path, false);
    h.fake->finish_download("mail", "https://mail.test/other", chosen / "x", true);
    EXPECT_TRUE(exists_or_link(path));
    EXPECT_TRUE(h.fake->emitted().empty());
    EXPECT_FALSE(saved(path));
}

TEST_F(Handler, TwoDownloadsOfOneUrlShareOnePlan)
{
    choose_folder();
    h.fake->user_focuses("mail");
    const auto first = download(URL, "a.pdf");
    const auto second = download(URL, "a.pdf");
    EXPECT_EQ(second, chosen / "a (1).pdf");
    // The first finish takes the second plan but reports its own path.
    h.fake->finish_download("mail", URL, first, true);
    h.fake->finish_download("mail", URL, second, true);
    auto events = h.events("velnor://downloaded");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["path"], first.string());
}

TEST_F(Handler, NoFreeNameRefusesTheDownload)
{
    choose_folder();
    write_file(chosen / "a.pdf", "0");
    for (int n = 1; n <= downloads::NUMBERED_NAMES; ++n)
        write_file(chosen / ("a (" + std::to_string(n) + ").pdf"), std::to_string(n));
    EXPECT_FALSE(h.fake->request_download("mail", URL, "a.pdf"));
    h.fake->finish_download("mail", URL, chosen / "a.pdf", true);
    EXPECT_EQ(read_file(chosen / "a.pdf"), "0");
    EXPECT_TRUE(h.fake->emitted().empty());
}

// ---- asked downloads -------------------------------------------------------------------------

TEST_F(Handler, AskedDownloadMovesWhereTheUserSays)
{
    write_file(staging() / "left.pdf", "from an earlier run");
    const auto staged = download(URL, "/w/my report.pdf", "content");
    EXPECT_EQ(staged, staging() / "my report.pdf");
    Folder target;
    write_file(target / "old.pdf", "replaced");
    h.fake->answer_save(target / "old.pdf");
    h.fake->user_focuses("mail");
    h.fake->finish_download("mail", URL, staged, true);

    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://downloaded").size() == 1; }));
    EXPECT_EQ(read_file(target / "old.pdf"), "content");
    EXPECT_FALSE(exists_or_link(staged));
    EXPECT_EQ(h.events("velnor://downloaded")[0].payload["path"], (target / "old.pdf").string());
    EXPECT_TRUE(saved(target / "old.pdf"));
    auto dialogs = h.fake->save_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].file_name, "my report.pdf");
    EXPECT_EQ(dialogs[0].parent, "mail");
}

TEST_F(Handler, CancelledDialogDeletesTheStagedFile)
{
    const auto staged = download(URL, "a.pdf");
    h.fake->finish_download("mail", URL, staged, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return !exists_or_link(staged); }));
    EXPECT_EQ(h.fake->save_dialogs().size(), 1u);
    h.fake->settle();
    EXPECT_TRUE(h.fake->emitted().empty());
}

TEST_F(Handler, FailedAskedDownloadNeverAsks)
{
    const auto staged = download(URL, "a.pdf");
    h.fake->finish_download("mail", URL, staged, false);
    EXPECT_FALSE(exists_or_link(staged));
    h.fake->settle();
    EXPECT_TRUE(h.fake->save_dialogs().empty());
}

TEST_F(Handler, AnotherVolumeIsReachedByCopy)
{
    Folder shm("/dev/shm");
    struct stat a {
    }, b {};
    if (shm.path().empty() || ::stat(shm.path().c_str(), &a) != 0
        || ::stat(h.fake->config_root().parent_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume here";
    const auto staged = download(URL, "a.pdf", "across");
    h.fake->answer_save(shm / "a.pdf");
    h.fake->finish_download("mail", URL, staged, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://downloaded").size() == 1; }));
    EXPECT_EQ(read_file(shm / "a.pdf"), "across");
    EXPECT_FALSE(exists_or_link(staged));
}

TEST_F(Handler, FailedMoveTellsTheFrontMailbox)
{
    const auto staged = download(URL, "a.pdf");
    Folder target;
    h.fake->answer_save(target / "missing" / "a.pdf");
    h.fake->finish_download("mail", URL, staged, true);
    ASSERT_TRUE(h.fake->wait_until([&] { return h.events("velnor://download-failed").size() == 1; }));
    auto failed = h.events("velnor://download-failed")[0];
    EXPECT_EQ(failed.target, "mail");
    EXPECT_EQ(failed.payload, Json("a.pdf"));
    EXPECT_FALSE(exists_or_link(staged));
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
}

TEST_F(Handler, FailedMoveWithoutMailboxSendsNothing)
{
    write_file(staging() / "a.pdf", "x");
    h.fake->user_closes("mail");
    Folder target;
    h.fake->answer_save(target / "missing" / "a.pdf");
    downloads::finished(h.handle(), "a.pdf", staging() / "a.pdf");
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
    EXPECT_EQ(h.fake->revealed(), std::vector<std::filesystem::path> { file });
}

TEST_F(Announce, WithoutMailboxOnlyTheNoticeAndAClickRevealsEvenAMovedFile)
{
    h.fake->user_closes("mail");
    h.fake->answer_notification(true);
    downloads::announce(h.handle(), file);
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
    h.fake->settle();
    EXPECT_TRUE(h.fake->revealed().empty());
}

} // namespace
