// The download folder setting and its three commands, on the fake shell.

#include "app_test_support.hpp"
#include "downloads/folders.hpp"
#include "test_files.hpp"

#include <atomic>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <thread>

using apptest::Harness;
using downloads::testing::exists_or_link;
using downloads::testing::Folder;
using downloads::testing::read_file;
using downloads::testing::write_file;
using shell::Json;

namespace {

const std::string LOCAL = shell::LOCAL_ORIGIN;

// The setting lives as downloads.json in the fake shell's configuration root; each test reads its
// exact bytes here to check what was written.
std::filesystem::path settings(Harness& h) { return h.fake->config_root() / "downloads.json"; }

// Each case rewrites the settings file and then checks that the library call and the page's
// command agree. Only "folder", a well-formed object naming an existing directory, reads as a
// chosen folder.
TEST(DownloadFolder, EverythingButAnExistingFolderReadsAsAskEachTime)
{
    Harness h;
    h.start_with_mailbox();
    Folder chosen;
    write_file(chosen / "file", "x");
    // Paths go through Json::dump so any quote or backslash in the temporary folder's name is
    // escaped and the case bytes stay valid JSON.
    const auto as_json = [](const std::filesystem::path& p) { return Json(p.string()).dump(); };
    struct Case {
        const char* label;
        std::optional<std::string> bytes; // none: no file
        bool chosen;
    };
    // The "too_large" case differs from "folder" only by 70000 trailing spaces, so its size alone
    // makes it read as ask-each-time.
    const Case cases[] = {
        { "no_file", std::nullopt, false },
        { "empty", "", false },
        { "invalid_utf8", "{\"folder\":\"/\xff\"}", false },
        { "invalid_json", "{\"folder\":", false },
        { "array", "[" + as_json(chosen.path()) + "]", false },
        { "null", R"({"folder":null})", false },
        { "number", R"({"folder":7})", false },
        { "regular_file", "{\"folder\":" + as_json(chosen / "file") + "}", false },
        { "deleted_folder", "{\"folder\":" + as_json(chosen / "gone") + "}", false },
        { "folder", "{\"folder\":" + as_json(chosen.path()) + "}", true },
        { "too_large", "{\"folder\":" + as_json(chosen.path()) + "}" + std::string(70000, ' '), false },
    };
    for (const auto& c : cases) {
        // Removing first keeps one case's bytes from leaking into the next; for "no_file" nothing
        // is written after it.
        std::filesystem::remove(settings(h));
        if (c.bytes)
            write_file(settings(h), *c.bytes);
        auto expected = c.chosen ? std::optional<std::filesystem::path>(chosen.path()) : std::nullopt;
        EXPECT_EQ(downloads::chosen_folder(h.handle()), expected) << c.label;
        // The command answers the folder as a JSON string, or JSON null when each download is to
        // be asked.
        EXPECT_EQ(h.fake->invoke("mail", LOCAL, "mail_download_folder")->json(),
            c.chosen ? Json(chosen.path().string()) : Json(nullptr))
            << c.label;
    }
}

TEST(DownloadFolder, AskEachDownloadWritesNullCompactly)
{
    Harness h;
    h.start_with_mailbox();
    Folder chosen;
    ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), chosen.path()).ok());
    // The chosen folder is written compactly, with no spaces around the colon or braces.
    EXPECT_EQ(read_file(settings(h)), "{\"folder\":" + Json(chosen.path().string()).dump() + "}");
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "mail_download_folder")->json(), Json(chosen.path().string()));

    // Asking each time writes null rather than deleting the file, as the next exact comparison
    // shows.
    auto answer = h.fake->invoke("mail", LOCAL, "mail_ask_each_download");
    EXPECT_TRUE(answer->resolved());
    EXPECT_EQ(answer->json(), Json(nullptr));
    EXPECT_EQ(read_file(settings(h)), R"({"folder":null})");
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "mail_download_folder")->json(), Json(nullptr));
}

TEST(DownloadFolder, AWriteThatCannotStartRejectsWithTheSystemText)
{
    Harness h;
    h.start_with_mailbox();
    // The configuration folder's place is taken by a file.
    std::filesystem::remove_all(h.fake->config_root());
    // With a plain file where the folder should be, the settings file cannot even be created. The
    // command's answer is rejected, and it carries the system's error text.
    write_file(h.fake->config_root(), "not a folder");
    auto answer = h.fake->invoke("mail", LOCAL, "mail_ask_each_download");
    EXPECT_TRUE(answer->rejected());
    EXPECT_EQ(answer->json(), Json("Not a directory (os error 20)"));
}

TEST(DownloadFolder, AFailedWriteKeepsTheOldSetting)
{
    Harness h;
    h.start_with_mailbox();
    Folder chosen;
    ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), chosen.path()).ok());
    const std::string before = read_file(settings(h));

    // A file size limit makes the write fail half-way, as a full disk would.
    auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // An 8-byte limit is below the 15 bytes of {"folder":null}, so the write stops part-way.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = downloads::set_chosen_folder(h.handle(), std::nullopt);
    // The limit and the handler are restored before any assertion can return from the test, so
    // later tests never run under them.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "File too large (os error 27)");
    // Both the bytes on disk and the folder read back are still the old ones.
    EXPECT_EQ(read_file(settings(h)), before);
    EXPECT_EQ(downloads::chosen_folder(h.handle()), chosen.path());
    // No partial file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.fake->config_root()), {}), 1);
}

TEST(DownloadFolder, ChoosingAFolder)
{
    Harness h;
    h.start_with_mailbox();
    Folder picked;
    Folder other;
    write_file(settings(h), "{\"folder\":" + Json(other.path().string()).dump() + "}");

    // A cancel answers null and leaves the setting alone.
    h.fake->answer_folder(std::nullopt);
    auto first = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    // The command answers only once the picker has returned, so the test waits for the answer to
    // be ready.
    ASSERT_TRUE(h.fake->wait_until([&] { return first->ready(); }));
    EXPECT_EQ(first->json(), Json(nullptr));
    EXPECT_EQ(downloads::chosen_folder(h.handle()), other.path());

    h.fake->answer_folder(picked.path());
    auto second = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    ASSERT_TRUE(h.fake->wait_until([&] { return second->ready(); }));
    EXPECT_TRUE(second->resolved());
    EXPECT_EQ(second->json(), Json(picked.path().string()));
    EXPECT_EQ(read_file(settings(h)), "{\"folder\":" + Json(picked.path().string()).dump() + "}");

    auto dialogs = h.fake->folder_dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].title, "Choose a folder for downloads");
    // The picker opens at the folder that is currently chosen, and it is parented to the asking
    // window.
    EXPECT_EQ(dialogs[0].directory, other.path());
    EXPECT_EQ(dialogs[0].parent, "mail");
}

TEST(DownloadFolder, AWindowHasOnePickerOpenAndAskingAgainMeanwhileIsACancel)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->choose_menu("new-window");
    ASSERT_NE(h.window("mail-2"), nullptr);
    Folder picked;
    // Holding keeps each picker on screen until it is released, so the first one stays open while
    // the window asks again.
    h.fake->hold_file_dialogs(true);
    h.fake->answer_folder(picked.path());
    auto open = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    // The repeat asks start only after the first picker is seen. Otherwise they could race it for
    // the window's one picker.
    ASSERT_TRUE(h.fake->wait_until([&] { return h.fake->folder_dialogs().size() == 1; }));

    // The same window asks again and again while its picker is open: each is a cancel.
    std::vector<std::shared_ptr<shell::fake::PageAnswer>> again;
    for (int i = 0; i < 5; ++i)
        again.push_back(h.fake->invoke("mail", LOCAL, "mail_choose_download_folder"));
    for (auto& answer : again) {
        ASSERT_TRUE(h.fake->wait_until([&] { return answer->ready(); }));
        EXPECT_EQ(answer->json(), Json(nullptr));
    }
    // Another window has a picker of its own.
    auto other = h.fake->invoke("mail-2", LOCAL, "mail_choose_download_folder");
    EXPECT_TRUE(h.fake->wait_until([&] { return h.fake->folder_dialogs().size() == 2; }));
    EXPECT_FALSE(open->ready());

    h.fake->hold_file_dialogs(false);
    ASSERT_TRUE(h.fake->wait_until([&] { return open->ready() && other->ready(); }));
    // Only one folder answer is queued, so one of the two held pickers gets it and the other
    // cancels. Which one gets it depends on release order, hence the comparison as a set.
    const auto answers = std::set { open->json(), other->json() };
    EXPECT_EQ(answers, (std::set { Json(picked.path().string()), Json(nullptr) }));
    // Once answered, the window may ask again.
    auto later = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    ASSERT_TRUE(h.fake->wait_until([&] { return later->ready(); }));
    // The third dialog shows that the window's picker slot was freed once its first picker
    // answered.
    EXPECT_EQ(h.fake->folder_dialogs().size(), 3u);
}

TEST(DownloadFolder, PickerStartsInTheDefaultFolderWithoutParentWhenNoMail)
{
    // The harness is never started here, so no mailbox window exists and no folder is chosen.
    Harness h;
    // The picker blocks its thread, as the command's runtime task does.
    std::optional<velnor::Result<Json>> answer;
    std::atomic<bool> done = false;
    // The call blocks until the picker returns, so it runs on its own thread while the main thread
    // polls for it.
    std::thread thread([&] {
        answer = downloads::choose_download_folder(h.handle(), "mail");
        done = true;
    });
    EXPECT_TRUE(h.fake->wait_until([&] { return done.load(); }));
    thread.join();
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), Json(nullptr));
    auto dialogs = h.fake->folder_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // With nothing chosen, the picker starts in the home's Downloads folder. Having no window, it
    // has no parent.
    EXPECT_EQ(dialogs[0].directory, h.home / "Downloads");
    EXPECT_FALSE(dialogs[0].parent);
    // A cancelled pick writes no settings file at all.
    EXPECT_FALSE(exists_or_link(settings(h)));
}

TEST(Staging, InTheCacheFolderAndEmptiedAtEveryStart)
{
    // The application starts only at h.run(), so a leftover file can be put in staging first.
    Harness h({}, apptest::SERVICE, false);
    const auto staging = downloads::staging(h.handle());
    EXPECT_EQ(staging, h.fake->cache_root() / "downloading");
    write_file(staging / "left-over.pdf", "x");
    h.run();
    // The whole staging folder is removed at start, not just its files.
    EXPECT_FALSE(exists_or_link(staging));
}

} // namespace
