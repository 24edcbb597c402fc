// End-to-end tests of downloads from the mail page: the application's end-to-end build on a
// private Xvfb display with openbox, the loopback mail service at the built-in address, and a
// private session bus with a scripted notification service and file manager.

#include "app_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace e2e;
using Json = nlohmann::json;

namespace {

// The mail page: it reports every download event, then polls "/go/N" for the N-th link to
// download (a JSON object with `href` and `name`) and clicks it; with `click` set it shows the
// link over the whole page instead and waits for a person to click it.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: downloads</p>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
const pause = ms => new Promise(done => setTimeout(done, ms));
velnor.listen('velnor://downloaded', e => {
  report('downloaded ' + JSON.stringify(e.payload));
  if (e.payload.name === 'report (1).pdf')
    velnor.invoke('mail_reveal', { path: e.payload.path }).then(a => report('revealed ' + a));
})
  .then(() => velnor.listen('velnor://download-failed', e => report('failed ' + JSON.stringify(e.payload))))
  .then(async () => {
    report('outside ' + await velnor.invoke('mail_reveal', { path: '/etc/passwd' }));
    report('listening');
    for (let n = 1; ; n++) {
      let order = null;
      while (!order) {
        const answer = await fetch('/go/' + n);
        if (answer.ok) order = await answer.json(); else await pause(100);
      }
      const link = document.createElement('a');
      link.href = order.href;
      link.download = order.name;
      if (order.click) {
        link.textContent = 'download ' + n;
        link.style.cssText = 'position: fixed; inset: 0; background: white';
        const clicked = new Promise(done => link.addEventListener('click', done, { once: true }));
        document.body.append(link);
        report('showing ' + n);
        await clicked;
        setTimeout(() => link.remove(), 100);
      } else {
        document.body.append(link);
        link.click();
        link.remove();
      }
      report('clicked ' + n);
    }
  }, e => report('listen refused ' + e));
</script>)";

// The body served as the report file; saved copies are compared with it byte for byte, so any
// change to how a download is written shows up as a mismatch.
const std::string REPORT = "%PDF-1.4 a quarterly report\n";
// The error-page test puts this element in the head of an HTML body and expects a download with
// that body to be deleted from the folder and never reported to the page.
const std::string MARKER = R"(<meta name="velnor-error" content="1">)";

// SetUp serves the page and the report, launch starts the notification service and then the
// application, and waits until the page is listening. download orders the page to download a link,
// and downloaded reads the announcements in the order they arrive.
class DownloadsE2E : public SessionBusTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SessionBusTest::SetUp());
        // Registered before any launch, so the page's first load and its first order polls find
        // their paths.
        service->at("/dashboard/mail", DASHBOARD);
        service->at("/files/report.pdf", REPORT);
    }

    // Without the bus there is neither a notification service nor a file manager.
    void launch(bool click_notices, bool with_bus = true)
    {
        // The notification service is started even when the application runs without the bus. The
        // no-file-manager test relies on this to check that nothing was shown through it.
        notices = std::make_unique<NoticeService>(bus.address(), click_notices);
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
        // Without the bus the application gets the sandbox's own environment for the display
        // instead of env().
        app = SessionBusTest::launch({}, { .env = with_bus ? env() : sandbox.environment(display->name()) });
        // "listening" comes only after both listeners are registered and the outside reveal is
        // reported, so no download ordered later can happen before its event has a listener.
        ASSERT_TRUE(service->reports().wait("listening", LOAD_LIMIT)) << "the mail page did not start listening";
    }

    // The page downloads `href` under the suggested `name` as its n-th download: by a script,
    // or by a person's click on the mailbox window.
    void download(int n, const std::string& href, const std::string& name, bool by_click = false)
    {
        // The page's loop retries "/go/n" every 100 ms until it answers OK, so this order is
        // picked up shortly after it is served.
        service->at(
            "/go/" + std::to_string(n), Json { { "href", href }, { "name", name }, { "click", by_click } }.dump());
        if (by_click) {
            // "showing n" means the link now covers the whole page, so a click anywhere in the
            // window lands on it.
            ASSERT_TRUE(service->reports().wait("showing " + std::to_string(n), LOAD_LIMIT));
            const std::string mail = wait_window("^Velnor Mail [0-9.]+$", LOAD_LIMIT);
            ASSERT_FALSE(mail.empty());
            run({ "xdotool", "windowactivate", "--sync", mail }, env());
            // A real pointer click, so the download starts from a person's click and not from a
            // script.
            run({ "xdotool", "mousemove", "--window", mail, "400", "300", "click", "1" }, env());
        }
        // "clicked n" says only that the page clicked the link; whether a file was saved is
        // checked through downloaded().
        ASSERT_TRUE(service->reports().wait("clicked " + std::to_string(n), LOAD_LIMIT));
    }

    // The payload of the next "velnor://downloaded" the page reported, from report `from` on.
    Json downloaded(std::size_t& from)
    {
        auto all = service->reports().all();
        // Polls every 50 ms for up to LOAD_LIMIT, keeping `from` across polls so reports already
        // scanned are not scanned again.
        for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            all = service->reports().all();
            for (; from < all.size(); ++from) {
                // A prefix test. With reports "outside false", "listening", "clicked 1",
                // "downloaded {...}" and from = 0, it returns the payload after the 11 characters
                // of "downloaded " and leaves from = 4. The next call then returns the next
                // download.
                if (all[from].rfind("downloaded ", 0) == 0)
                    return Json::parse(all[from++].substr(11));
            }
        }
        // On timeout the caller gets a null JSON value.
        return nullptr;
    }

    // Each action is a list of xdotool arguments. {"key", "--clearmodifiers", "Return"} runs as
    // `xdotool key --clearmodifiers Return`. Each action is copied, so adding "xdotool" leaves the
    // caller's list unchanged.
    void answer_dialog(const std::vector<std::vector<std::string>>& actions, const std::string& shot = "")
    {
        const std::string dialog = wait_window("^Save download$", LOAD_LIMIT);
        ASSERT_FALSE(dialog.empty()) << "no save dialog";
        run({ "xdotool", "windowactivate", "--sync", dialog }, env());
        // Gives the activated dialog time to settle before it is photographed or typed into.
        std::this_thread::sleep_for(300ms);
        if (!shot.empty())
            screenshot(shot);
        for (auto action : actions) {
            action.insert(action.begin(), "xdotool");
            run(action, env());
        }
    }

    // Where downloads wait before reaching their folder; the cancel test expects it to be left
    // empty.
    std::filesystem::path staging() const { return sandbox.root() / "cache" / "io.velnor.mail" / "downloading"; }

    bool empty_folder(const std::filesystem::path& folder)
    {
        std::error_code error;
        // An iterator that cannot open the folder is the end iterator, so a missing folder also
        // counts as empty.
        return std::filesystem::directory_iterator(folder, error) == std::filesystem::directory_iterator();
    }

    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<Driver> app;
};

} // namespace

TEST_F(DownloadsE2E, ChosenFolderTakesTheFreeNumberedNameAndANoticeOnlyWhenUnfocused)
{
    const auto folder = chosen_folder_setting();
    // The existing file takes the plain name, so the download must get the first free numbered
    // name.
    std::ofstream(folder / "report.pdf") << "an older report";
    launch(true);
    const std::string mail = wait_window("^Velnor Mail [0-9.]+$", LOAD_LIMIT);
    ASSERT_FALSE(mail.empty());
    // The focused mailbox learns of the download from the page, and the test expects no notice for
    // it.
    run({ "xdotool", "windowactivate", "--sync", mail }, env());

    std::size_t seen = 0;
    download(1, "/files/report.pdf", "report.pdf");
    const Json first = downloaded(seen);
    const auto path = folder / "report (1).pdf";
    // Comparing dumps checks the exact set of keys and values, not just the ones read.
    EXPECT_EQ(first.dump(),
        (Json { { "folder", folder.string() }, { "name", "report (1).pdf" }, { "path", path.string() } }.dump()));
    EXPECT_EQ(read_file(path), REPORT);
    EXPECT_EQ(read_file(folder / "report.pdf"), "an older report");
    // The page may show what was saved, and nothing else.
    EXPECT_TRUE(service->reports().contains("outside false"));
    EXPECT_TRUE(service->reports().wait("revealed true", LOAD_LIMIT));
    // The file manager receives a file URI with the space escaped as %20.
    EXPECT_EQ(notices->shown().wait("file:", LOAD_LIMIT).value_or("<none>"),
        "file://" + (folder / "report%20(1).pdf").string());
    // The focused window heard of it: no notice.
    EXPECT_FALSE(notices->notices().wait("", 1500ms));

    // Once minimized, the mailbox is unfocused, so the next download should raise a notice.
    run({ "xdotool", "windowminimize", "--sync", mail }, env());
    download(2, "/files/report.pdf", "report.pdf");
    const Json second = downloaded(seen);
    EXPECT_EQ(second["name"], "report (2).pdf");
    auto notice = notices->notices().wait("", LOAD_LIMIT);
    ASSERT_TRUE(notice) << "no notice while the mailbox was not focused";
    // Only the part after the first '|' is compared: the summary, the body and the sound hint.
    EXPECT_EQ(notice->substr(notice->find('|') + 1),
        "Downloaded report (2).pdf|In downloads. Click to show it.|suppress-sound");
    // The click shows the file in the file manager.
    const std::string uri = "file://" + (folder / "report%20(2).pdf").string();
    // The notification service was launched with click_notices set, so the click must lead to the
    // file manager showing the second file.
    EXPECT_EQ(notices->shown().wait(uri, LOAD_LIMIT).value_or("<none>"), uri);
}

TEST_F(DownloadsE2E, AskEachTimeStartsWhereTheLastSaveWentAndCancelDeletesTheStagedFile)
{
    const auto downloads_folder = sandbox.root() / "home" / "Downloads";
    const auto elsewhere = sandbox.root() / "elsewhere";
    std::filesystem::create_directories(downloads_folder);
    std::filesystem::create_directories(elsewhere);
    service->at("/files/notes.txt", "notes\n");
    service->at("/files/third.txt", "third\n");
    service->at("/files/cancel.txt", "never kept\n");
    // No download folder is set, so every download asks through the save dialog.
    launch(false);
    std::size_t seen = 0;

    // The first dialog opens in the default folder: accepting it saves there.
    download(1, "/files/report.pdf", "report.pdf", true);
    answer_dialog({ { "key", "--clearmodifiers", "Return" } }, "downloads-save-dialog.png");
    EXPECT_EQ(downloaded(seen)["path"], (downloads_folder / "report.pdf").string());
    EXPECT_EQ(read_file(downloads_folder / "report.pdf"), REPORT);

    // Saved elsewhere by typing a path ...
    download(2, "/files/notes.txt", "notes.txt", true);
    // ctrl+a selects the suggested name so the typed absolute path replaces it.
    answer_dialog({ { "key", "--clearmodifiers", "ctrl+a" }, { "type", (elsewhere / "notes.txt").string() },
        { "key", "--clearmodifiers", "Return" } });
    EXPECT_EQ(downloaded(seen)["path"], (elsewhere / "notes.txt").string());

    // ... the next dialog starts there.
    download(3, "/files/third.txt", "third.txt", true);
    // The dialog now starts in the folder of the last save, so accepting it saves there.
    answer_dialog({ { "key", "--clearmodifiers", "Return" } });
    EXPECT_EQ(downloaded(seen)["path"], (elsewhere / "third.txt").string());
    EXPECT_EQ(read_file(elsewhere / "third.txt"), "third\n");

    // A cancel deletes the staged file and tells nobody.
    download(4, "/files/cancel.txt", "cancel.txt", true);
    answer_dialog({ { "key", "--clearmodifiers", "Escape" } });
    bool emptied = false;
    // The exists check is needed because empty_folder also counts a missing folder as empty.
    for (auto until = Clock::now() + LOAD_LIMIT; !emptied && Clock::now() < until; std::this_thread::sleep_for(50ms))
        emptied = std::filesystem::exists(staging()) && empty_folder(staging());
    EXPECT_TRUE(emptied) << "the staged file stayed";
    // No report names the cancelled file, so neither a done nor a failed event went to the page.
    for (const auto& line : service->reports().all())
        EXPECT_EQ(line.find("cancel.txt"), std::string::npos) << line;
}

TEST_F(DownloadsE2E, AnErrorPageIsDeletedAndNothingIsAnnounced)
{
    const auto folder = chosen_folder_setting();
    service->at(
        "/files/bad.pdf", "<!doctype html><html><head>" + MARKER + "</head><body>Session expired</body></html>");
    launch(false);
    std::size_t seen = 0;
    download(1, "/files/bad.pdf", "bad.pdf");
    download(2, "/files/report.pdf", "report.pdf");
    // bad.pdf was ordered first, so the first announcement being report.pdf shows bad.pdf was
    // never announced.
    EXPECT_EQ(downloaded(seen)["name"], "report.pdf");
    bool deleted = false;
    for (auto until = Clock::now() + LOAD_LIMIT; !deleted && Clock::now() < until; std::this_thread::sleep_for(50ms))
        deleted = !std::filesystem::exists(folder / "bad.pdf");
    EXPECT_TRUE(deleted);
    EXPECT_EQ(read_file(folder / "report.pdf"), REPORT);
    for (const auto& line : service->reports().all())
        EXPECT_EQ(line.find("bad.pdf"), std::string::npos) << line;
}

TEST_F(DownloadsE2E, WithoutAFileManagerRevealingOpensTheFolder)
{
    const auto folder = chosen_folder_setting();
    std::ofstream(folder / "report.pdf") << "an older report";
    // Without the bus, revealing falls back to the system opener, which the sandbox records.
    launch(false, false);
    std::size_t seen = 0;
    download(1, "/files/report.pdf", "report.pdf");
    EXPECT_EQ(downloaded(seen)["name"], "report (1).pdf");
    EXPECT_TRUE(service->reports().wait("revealed true", LOAD_LIMIT));
    std::vector<std::string> opened;
    for (auto until = Clock::now() + LOAD_LIMIT; opened.empty() && Clock::now() < until;
         std::this_thread::sleep_for(50ms))
        opened = sandbox.opened();
    // The folder is opened, not the file.
    EXPECT_EQ(opened, std::vector<std::string> { "file://" + folder.string() });
    EXPECT_TRUE(notices->shown().all().empty());
}

TEST_F(DownloadsE2E, ANameTooLongForTheFileSystemIsShortenedAndAnnounced)
{
    const auto folder = chosen_folder_setting();
    std::string name;
    for (int i = 0; i < 90; ++i)
        name += "\xE6\x96\x87"; // U+6587, three bytes
    // The expected name is the first 81 characters (243 bytes) plus ".pdf", 247 bytes, cut on a
    // character boundary.
    std::string shortened = name.substr(0, 81 * 3) + ".pdf";
    name += ".pdf"; // 274 bytes: more than a file name may have
    launch(false);
    std::size_t seen = 0;
    download(1, "/files/report.pdf", name);
    const Json saved = downloaded(seen);
    // Guards against the null value returned on timeout before its fields are read.
    ASSERT_TRUE(saved.is_object()) << "the download was not announced";
    EXPECT_EQ(saved["name"], shortened);
    EXPECT_EQ(saved["path"], (folder / shortened).string());
    EXPECT_EQ(read_file(folder / shortened), REPORT);
}

TEST_F(DownloadsE2E, TheWebviewsTemporaryFilesNeverTouchTheUsersFiles)
{
    // Files of the names the webview gives its own temporary files beside a destination.
    const auto folder = chosen_folder_setting();
    // The user's own files carry the names the webview uses for its temporary files beside
    // "victim.txt".
    std::ofstream(folder / "victim.txt.wkdownload") << "the user's first file";
    std::ofstream(folder / "victim.txt.wkdownload~") << "the user's second file";
    service->at("/files/victim.txt", "downloaded\n");
    launch(false);
    std::size_t seen = 0;
    download(1, "/files/victim.txt", "victim.txt");
    EXPECT_EQ(downloaded(seen)["name"], "victim.txt");
    EXPECT_EQ(read_file(folder / "victim.txt"), "downloaded\n");
    EXPECT_EQ(read_file(folder / "victim.txt.wkdownload"), "the user's first file");
    EXPECT_EQ(read_file(folder / "victim.txt.wkdownload~"), "the user's second file");
    // Three entries, the download and the two untouched files, so no temporary file is left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
}
