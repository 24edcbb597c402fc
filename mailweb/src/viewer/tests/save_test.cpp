/*
 * Tests email_save_attachment against a fake shell holding the downloads and viewer email states.
 * The Saving fixture stores one NamedEmail under LABEL and runs each save on a worker thread,
 * while the test thread drains the fake until the answer is in. Each test either chooses a
 * download folder through downloads::set_chosen_folder or scripts the fake's save dialog with
 * answer_save. It then checks the answer's JSON, the files on disk and what the Downloads state
 * remembers.
 */
#include "viewer/save.hpp"

#include "downloads/files.hpp"
#include "downloads/folders.hpp"
#include "downloads/state.hpp"
#include "states_app.hpp"
#include "viewer/read.hpp"
#include "viewer/viewer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using shell::Json;

// The window label every test's email is stored under; any other label finds no email.
const std::string LABEL = "email-1";
// 90 copies make 270 bytes, and the shortened names the tests expect keep 81 copies, 243 bytes,
// before ".pdf".
const std::string CJK = "\xE4\xB8\xAD"; // U+4E2D, three bytes

std::string repeat(const std::string& text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// An email whose attachments carry the names its reader gave them, named as a viewer names it.
viewer::NamedEmail with_attachments(std::vector<std::pair<std::string, std::string>> files)
{
    // Names and bodies are pushed in the same order, so save index i writes body i. NamedEmail
    // then renames each attachment by the save rule.
    email::Email email;
    email.page.subject = "Files";
    for (auto& [name, body] : files) {
        email.page.attachments.push_back(email::AttachmentInfo { name, body.size(), "application/octet-stream" });
        email.files.emplace_back(body.begin(), body.end());
    }
    return viewer::NamedEmail(std::move(email));
}

std::string contents(const fs::path& path)
{
    // Read in binary mode, so the bytes compare exactly.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The viewer with the downloads state on the fake shell, and one viewer window's email.
struct Saving : coretest::StatesApp {
    fs::path folder = StatesApp::folder("chosen");

    // HOME is set for the whole process to a folder beside the fake's cache root, so no test runs
    // against the real home folder.
    explicit Saving(viewer::NamedEmail email)
        : StatesApp(std::make_shared<downloads::Downloads>(), std::make_shared<viewer::Emails>())
    {
        app->state<viewer::Emails>().insert(LABEL, std::move(email));
        setenv("HOME", (fake->cache_root().parent_path() / "home").c_str(), 1);
    }
    // ASSERT_TRUE in a void helper returns from the helper only; the calling test goes on.
    void choose_folder(const fs::path& chosen) { ASSERT_TRUE(downloads::set_chosen_folder(*app, chosen).ok()); }
    // Runs on a thread of its own, as the dispatcher runs it: the dialog never blocks the main
    // thread, which the test keeps draining meanwhile.
    velnor::Result<Json> save(std::uint64_t index, const std::string& label = LABEL)
    {
        // The mutex guards result between the worker, which writes it once, and the predicate that
        // polls it. The worker is joined only after the answer is in, so this thread keeps
        // answering the dialog meanwhile.
        std::mutex mutex;
        std::optional<velnor::Result<Json>> result;
        std::thread worker([&] {
            auto answer = viewer::email_save_attachment(*app, shell::Window(fake, label), index);
            std::lock_guard lock(mutex);
            result.emplace(std::move(answer));
        });
        fake->wait_until([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        });
        worker.join();
        return std::move(*result);
    }
};

} // namespace

TEST(SaveAttachment, NoEmailOrNoAttachment)
{
    Saving s(with_attachments({ { "a.txt", "A" }, { "b.txt", "B" } }));
    // Labels with no stored email, then indices at and far past the end of the two attachments.
    EXPECT_EQ(s.save(0, "email-2").error().message, "no email");
    EXPECT_EQ(s.save(0, "mail").error().message, "no email");
    EXPECT_EQ(s.save(2).error().message, "no attachment");
    EXPECT_EQ(s.save(UINT64_MAX).error().message, "no attachment");

    Saving empty(with_attachments({}));
    EXPECT_EQ(empty.save(0).error().message, "no attachment");
}

TEST(SaveAttachment, IntoTheChosenFolderUnderFreeNumberedNames)
{
    Saving s(with_attachments({ { "report.pdf", "new" } }));
    s.choose_folder(s.folder);
    // The existing report.pdf makes the first save take "report (1).pdf", which in turn makes the
    // second take "report (2).pdf". The original keeps "old".
    std::ofstream(s.folder / "report.pdf") << "old";
    for (const char* name : { "report (1).pdf", "report (2).pdf" }) {
        auto saved = s.save(0);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        const fs::path path = s.folder / name;
        // Compared as dumps, so the key order name, path, folder is checked too.
        EXPECT_EQ(saved->dump(),
            Json({ { "name", name }, { "path", path.string() }, { "folder", s.folder.string() } }).dump());
        EXPECT_EQ(contents(path), "new");
        EXPECT_TRUE(s.app->state<downloads::Downloads>().saved(fs::canonical(path)));
    }
    EXPECT_EQ(contents(s.folder / "report.pdf"), "old");
    // Nothing asked, nothing announced.
    EXPECT_TRUE(s.fake->save_dialogs().empty());
    EXPECT_TRUE(s.fake->emitted().empty());
}

TEST(SaveAttachment, NamesAreMadeSafeInsideTheChosenFolder)
{
    struct Case {
        std::string listed;
        std::string saved;
    };
    // Each case gets a fresh fixture, so no name is numbered because of an earlier case's file.
    for (const Case& c : std::initializer_list<Case> {
             { "../../escape.txt", "escape.txt" },
             { "/etc/passwd", "passwd" },
             { "", "download" },
             { "..", "download" },
             { "rtl\u202Egnp.exe", "rtl_gnp.exe" },
             { repeat(CJK, 90) + ".pdf", repeat(CJK, 81) + ".pdf" },
         }) {
        Saving s(with_attachments({ { c.listed, "x" } }));
        s.choose_folder(s.folder);
        auto saved = s.save(0);
        ASSERT_TRUE(saved.ok()) << c.listed;
        EXPECT_EQ((*saved)["path"], (s.folder / c.saved).string()) << c.listed;
        EXPECT_EQ(contents(s.folder / c.saved), "x") << c.listed;
        // Nothing is written beside the chosen folder, whatever the listed name.
        EXPECT_FALSE(fs::exists(s.folder.parent_path() / "escape.txt"));
    }
}

TEST(SaveAttachment, WithoutAChosenFolderTheDialogAsks)
{
    Saving s(with_attachments({ { "../notes.txt", "fresh" } }));
    // Cancelled: null, nothing written.
    s.fake->answer_save(std::nullopt);
    auto cancelled = s.save(0);
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(*cancelled, Json(nullptr));
    ASSERT_EQ(s.fake->save_dialogs().size(), 1u);
    // The dialog proposes the safe name, "notes.txt" for "../notes.txt", with the window as its
    // parent.
    EXPECT_EQ(s.fake->save_dialogs()[0].file_name, "notes.txt");
    EXPECT_EQ(s.fake->save_dialogs()[0].parent, std::optional<std::string>(LABEL));
    EXPECT_TRUE(fs::is_empty(s.folder));

    // An existing file chosen in the dialog is replaced, and nothing else is left beside it.
    const fs::path chosen = s.folder / "kept name.txt";
    // Longer than the new content, so a write that left the old tail would show in contents. The
    // single folder entry shows that no extra file is left beside it.
    std::ofstream(chosen) << "stale content that is longer";
    s.fake->answer_save(chosen);
    auto saved = s.save(0);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ((*saved)["name"], "kept name.txt");
    EXPECT_EQ((*saved)["folder"], s.folder.string());
    EXPECT_EQ(contents(chosen), "fresh");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(s.app->state<downloads::Downloads>().saved(fs::canonical(chosen)));
}

TEST(SaveAttachment, AWindowHasOneSaveDialogOpenAndSavingAgainMeanwhileIsACancel)
{
    Saving s(with_attachments({ { "a.txt", "A" } }));
    // Held dialogs stay open until released, so the second save finds the first one's dialog still
    // open.
    s.fake->hold_file_dialogs(true);
    s.fake->answer_save(s.folder / "a.txt");
    std::atomic<bool> done = false;
    // Written by the asking thread and read only after that thread is joined.
    velnor::Result<Json> first = Json();
    std::thread asking([&] {
        first = viewer::email_save_attachment(*s.app, shell::Window(s.fake, LABEL), 0);
        done = true;
    });
    // The second save must start after the first dialog is registered, or it could be the one that
    // opens it.
    ASSERT_TRUE(s.fake->wait_until([&] { return s.fake->save_dialogs().size() == 1; }));
    auto again = s.save(0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Json(nullptr));
    EXPECT_EQ(s.fake->save_dialogs().size(), 1u);

    s.fake->hold_file_dialogs(false);
    ASSERT_TRUE(s.fake->wait_until([&] { return done.load(); }));
    asking.join();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)["path"], (s.folder / "a.txt").string());
    // Answered, the window's dialog may open again.
    s.fake->answer_save(std::nullopt);
    // A second dialog is recorded, so the window's dialog slot was given back.
    EXPECT_EQ(*s.save(0), Json(nullptr));
    EXPECT_EQ(s.fake->save_dialogs().size(), 2u);
}

TEST(SaveAttachment, ANameTooLongIsProposedShortenedAndSaves)
{
    Saving s(with_attachments({ { repeat(CJK, 90) + ".pdf", "long" } }));
    const std::string shortened = repeat(CJK, 81) + ".pdf";
    // The fake answers with the shortened name, and the dialog must have proposed that same name.
    s.fake->answer_save(s.folder / shortened);
    auto saved = s.save(0);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(s.fake->save_dialogs().at(0).file_name, shortened);
    EXPECT_EQ((*saved)["name"], shortened);
    EXPECT_EQ(contents(s.folder / shortened), "long");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.folder), fs::directory_iterator()), 1);
}

TEST(SaveAttachment, AFailedWriteAnswersTheSystemsTextAndKeepsWhatWasThere)
{
    Saving s(with_attachments({ { "a.txt", "A" } }));
    // A folder chosen in the dialog cannot be replaced by the file: it stays as it was.
    const fs::path folder = s.folder / "a folder";
    fs::create_directory(folder);
    std::ofstream(folder / "inside") << "kept";
    s.fake->answer_save(folder);
    auto failed = s.save(0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, velnor::os_error_text(EISDIR));
    EXPECT_EQ(contents(folder / "inside"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.folder), fs::directory_iterator()), 1);

    // A chosen folder where writing is not allowed.
    fs::path locked = s.folder / "locked";
    fs::create_directory(locked);
    // Read and enter only, so an ordinary user cannot create a file inside.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() == 0)
        locked = "/sys"; // permissions do not stop the superuser; the kernel's own folder does
    s.choose_folder(locked);
    failed = s.save(0);
    ASSERT_FALSE(failed.ok());
    const std::string& text = failed.error().message;
    // Either text is accepted, since the refusal can come as a missing permission or as a
    // read-only file system.
    EXPECT_TRUE(text == velnor::os_error_text(EACCES) || text == velnor::os_error_text(EROFS)) << text;
    // Write permission is given back so the locked folder can be removed with the rest.
    fs::permissions(s.folder / "locked", fs::perms::owner_all);
}

namespace {

// Each byte outside the letters and digits written %XX, for an RFC 2231 parameter.
std::string percent_encoded(const std::string& text)
{
    // "c.txt" becomes "c%2Etxt", byte 0xE4 becomes "%E4", and a space becomes "%20".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte))
            out += c;
        else
            out.append({ '%', hex[byte >> 4], hex[byte & 15] });
    }
    return out;
}

} // namespace

// The names an email gives its attachments, read as a viewer window reads its file: the page is
// told each one under the name its file is then saved under, and that name is the rule's.
TEST(SaveAttachment, ThePageIsToldTheNameEachFileIsSavedUnder)
{
    struct Case {
        std::string listed;
        std::string saved;
    };
    // Path parts are dropped, names of only dots or white space become "download", and the
    // right-to-left override becomes '_'. Right-to-left letters are kept, and 300 three-byte
    // characters are cut to 81.
    const std::vector<Case> cases {
        { "../../evil.pdf", "evil.pdf" },
        { "a/b/c.txt", "c.txt" },
        { ".", "download" },
        { "..", "download" },
        { "", "download" },
        { "   ", "download" },
        { "\u3000", "download" },
        { " \u3000\t", "download" },
        { repeat(CJK, 300) + ".pdf", repeat(CJK, 81) + ".pdf" }, // 904 bytes
        { "rtl\u202Egnp.exe", "rtl_gnp.exe" },
        { "\u05D3\u05D5\u05D7.pdf", "\u05D3\u05D5\u05D7.pdf" }, // right-to-left letters stay
        { "plain name.txt", "plain name.txt" },
    };
    // One text part, then one attachment per case, its name given as an RFC 2231 UTF-8 filename*
    // parameter with an empty language.
    std::string mime
        = "From: a@example.com\r\nSubject: Names\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nFiles.\r\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The body "file i" ties each saved file to its part.
        mime += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''"
            + percent_encoded(cases[i].listed) + "\r\n\r\nfile " + std::to_string(i) + "\r\n";
    }
    mime += "--b--\r\n";
    // No compound signature at the start, so read_email uses the MIME reader.
    auto email = viewer::read_email(std::span(reinterpret_cast<const std::uint8_t*>(mime.data()), mime.size()));
    ASSERT_TRUE(email);
    Saving s(std::move(*email));
    // The attachment names in the window's page JSON must equal the names the files are then saved
    // under.
    const Json page = viewer::email_view(*s.app, LABEL);
    ASSERT_EQ(page["attachments"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string shown = page["attachments"][i]["name"];
        EXPECT_EQ(shown, cases[i].saved) << cases[i].listed;
        // Each into a folder of its own, so that no name is numbered for one saved before it.
        const fs::path folder = s.folder / std::to_string(i);
        fs::create_directory(folder);
        s.choose_folder(folder);
        auto saved = s.save(i);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ((*saved)["name"], shown) << cases[i].listed;
        EXPECT_EQ(contents(folder / shown), "file " + std::to_string(i)) << cases[i].listed;
    }
}
