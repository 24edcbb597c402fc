// Email files and files to attach, as they reach the running application: launch arguments,
// open requests and second launches, and the three commands the pages use for them.

#include "app/routing.hpp"
#include "app_test_support.hpp"
#include "attach/attach.hpp"
#include "core/windows.hpp"
#include "velnor/testing/scratch_folder.hpp"
#include "viewer/viewer.hpp"

#include <fstream>

using apptest::Harness;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// Origin of local pages such as the email viewer.
const char* LOCAL = "velnor://localhost";
// A minimal message; the viewer reports its Subject and From headers.
const std::string MIME = "From: Ann <ann@x.test>\r\nSubject: Minutes\r\n\r\nSee attached.\r\n";

// Files that launches name, in a folder of their own.
struct Files {
    // Each test gets its own scratch folder; calling a Files object writes the named file there
    // and returns its path.
    velnor::testing::ScratchFolder folder { "velnor-files" };
    const fs::path dir = folder.path();
    // The default content starts like a PDF, for files meant to be attached rather than viewed.
    std::string operator()(const std::string& name, const std::string& content = "%PDF-1.4\n") const
    {
        return folder.file(name, content).string();
    }
};

// Labels starting "email-", in window creation order.
std::vector<std::string> viewers(Harness& h)
{
    std::vector<std::string> labels;
    for (const auto& label : h.fake->labels_in_order()) {
        if (label.starts_with("email-"))
            labels.push_back(label);
    }
    return labels;
}

Json answer_of(Harness& h, const std::string& label, const std::string& origin, const std::string& command,
    Json body = Json::object())
{
    auto answer = h.fake->invoke(label, origin, command, std::move(body));
    EXPECT_TRUE(h.fake->wait_until([&] { return answer->ready(); }));
    // Rejections are folded into {"rejected": text}, so a single equality check covers both
    // outcomes.
    return answer->rejected() ? Json { { "rejected", answer->json() } } : answer->json();
}

} // namespace

TEST(LaunchFiles, EmailFilesOpenViewersAndNoMailbox)
{
    Files files;
    // Two email files open two viewers, and with only viewers opened no mailbox is built.
    Harness h({ files("a.eml", MIME), files("b.msg", MIME) });
    EXPECT_EQ(viewers(h).size(), 2u);
    // Advancing past the 400 ms first-window delay still creates no mailbox, since no first-window
    // timer runs.
    h.fake->advance(std::chrono::milliseconds(1000)); // no first-window timer runs
    EXPECT_EQ(h.window("mail"), nullptr);
}

TEST(LaunchFiles, AnAttachmentIsHeldWithoutAnEventAndTheMailboxOpens)
{
    Files files;
    const auto pdf = files("report.pdf");
    // An attachment among the email files is held under token f1 and opens the mailbox; no attach
    // event is sent at launch.
    Harness h({ files("a.eml", MIME), pdf, files("b.msg", MIME) });
    ASSERT_NE(h.window("mail"), nullptr);
    EXPECT_EQ(viewers(h).size(), 2u);
    EXPECT_TRUE(h.events(attach::EVENT).empty());
    EXPECT_EQ(answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_take_files"),
        Json::parse(R"([{"token":"f1","name":"report.pdf"}])"));
}

TEST(LaunchFiles, APdfAloneBuildsMailAtOnceAndTheTimerFrontsIt)
{
    Files files;
    // With a PDF alone the mailbox is built at once; after its page loads and the user minimizes
    // it, the 400 ms timer brings it back.
    Harness h({ files("report.pdf") });
    ASSERT_NE(h.window("mail"), nullptr);
    h.fake->page_load("mail", shell::PageLoad::Stage::Finished);
    h.fake->user_minimizes("mail");
    h.fake->advance(std::chrono::milliseconds(400));
    EXPECT_FALSE(h.window("mail")->minimized);
}

TEST(LaunchFiles, NoViewerOpenedMeansTheMailboxOpens)
{
    // A missing email file opens no viewer, and that is enough for the mailbox to open.
    Harness h({ "/no/such/file.eml" });
    EXPECT_TRUE(viewers(h).empty());
    EXPECT_NE(h.window("mail"), nullptr);
}

TEST(OpenRequest, RoutesEmailFilesAndFilesToAttach)
{
    Files files;
    Harness h;
    // An open request with file URLs opens one viewer and the mailbox, and sends one attach event
    // with a null payload and no target.
    h.fake->open_request({ "file://" + files("x.eml", MIME), "file://" + files("doc.pdf") });
    EXPECT_EQ(viewers(h).size(), 1u);
    ASSERT_NE(h.window("mail"), nullptr);
    const auto sent = h.events(attach::EVENT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, std::nullopt); // every page
    EXPECT_EQ(sent[0].payload, Json(nullptr));
}

TEST(OpenRequest, AtLaunchOpensTheViewerBeforeTheSetupHookAndNoMailbox)
{
    Files files;
    // The event loop is not run yet, so the open request is queued before launch finishes; the
    // viewer then opens before the setup hook, and no mailbox follows.
    Harness h({}, apptest::SERVICE, false);
    h.fake->launch_with_open_request({ "file://" + files("x.eml", MIME) });
    h.run();
    h.fake->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(viewers(h).size(), 1u);
    EXPECT_EQ(h.window("mail"), nullptr);
}

TEST(SecondLaunch, HandsOverFilesThenOpensViewers)
{
    Files files;
    Harness h;
    h.start_with_mailbox();
    // A second launch passes the full argument list, program path first, and a working directory.
    h.fake->second_launch({ "/usr/bin/velnor-mailweb", files("doc.pdf"), files("x.eml", MIME) }, "/");
    ASSERT_TRUE(h.fake->wait_until([&] { return viewers(h).size() == 1; }));
    EXPECT_EQ(h.events(attach::EVENT).size(), 1u);
    EXPECT_EQ(answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_take_files"),
        Json::parse(R"([{"token":"f1","name":"doc.pdf"}])"));
    // The viewer opened after the hand-over, so it has the focus.
    EXPECT_TRUE(h.window(viewers(h).at(0))->focused);
}

TEST(SecondLaunch, OnlyEmailFilesThatOpenNothingDoNothingElse)
{
    Harness h;
    // Only a missing email file: neither a viewer nor the mailbox appears.
    h.fake->second_launch({ "/usr/bin/velnor-mailweb", "/no/such/x.eml" }, "/");
    h.fake->settle();
    EXPECT_EQ(h.window("mail"), nullptr);
    EXPECT_TRUE(viewers(h).empty());
}

TEST(HandOver, AnEmptyListDoesNothing)
{
    Harness h;
    // An empty hand-over opens no mailbox and sends no event.
    attach::hand_over(h.handle(), {});
    EXPECT_EQ(h.window("mail"), nullptr);
    EXPECT_TRUE(h.events(attach::EVENT).empty());
}

TEST(Commands, EmailViewAnswersTheCallingViewerWindowOnly)
{
    Files files;
    Harness h({ files("a.eml", MIME) });
    const auto label = viewers(h).at(0);
    // The viewer's own window, asking from the local origin, gets the parsed message.
    const Json page = answer_of(h, label, LOCAL, "email_view");
    EXPECT_EQ(page["subject"], "Minutes");
    EXPECT_EQ(page["from"], "Ann <ann@x.test>");
    // The permission table keeps other windows and origins away from it.
    EXPECT_TRUE(answer_of(h, label, "https://elsewhere.test", "email_view").contains("rejected"));
    // Once a mailbox exists, the same command from it is still rejected.
    core::open_mailbox(h.handle());
    EXPECT_TRUE(answer_of(h, "mail", LOCAL, "email_view").contains("rejected"));
    h.fake->user_closes(label);
    // Closing a viewer removes its entry from the viewer::Emails state.
    EXPECT_FALSE(h.handle().state<viewer::Emails>().contains(label));
}

TEST(Commands, TakeFilesAndReadFileFromTheMailPage)
{
    Files files;
    // The length is given, so the NUL and the 0xFF byte stay in the content.
    const std::string content("%PDF-1.7\n\0\xFF binary", 19);
    Harness h({ files("report.pdf", content) });
    const Json listed = answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_take_files");
    ASSERT_EQ(listed, Json::parse(R"([{"token":"f1","name":"report.pdf"}])"));
    // Taking the files empties the held list, so a second take returns an empty array.
    EXPECT_EQ(answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_take_files"), Json::array());

    auto read = h.fake->invoke("mail", apptest::SERVICE_ORIGIN, "mail_read_file", Json { { "token", "f1" } });
    ASSERT_TRUE(h.fake->wait_until([&] { return read->ready(); }));
    ASSERT_TRUE(read->resolved());
    EXPECT_EQ(read->bytes(), shell::Bytes(content.begin(), content.end()));
    // A token can be read only once; the second read is rejected with attach::GONE.
    EXPECT_EQ(answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_read_file", Json { { "token", "f1" } }),
        (Json { { "rejected", attach::GONE } }));
    // A missing token never reaches the body.
    EXPECT_EQ(answer_of(h, "mail", apptest::SERVICE_ORIGIN, "mail_read_file"),
        (Json { { "rejected",
            "invalid args `token` for command `mail_read_file`: command mail_read_file missing required key "
            "token" } }));
}

TEST(Commands, SavingAnAttachmentAnswersWhereItWentAndAnnouncesNothing)
{
    Files files;
    // A multipart message whose only attachment, a.pdf, has index 0.
    const std::string message
        = "From: a@x.test\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
          "Body\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
          "filename=\"a.pdf\"\r\n\r\n%PDF\r\n--b--\r\n";
    Harness h({ files("a.eml", message) });
    core::open_mailbox(h.handle());
    const auto label = viewers(h).at(0);
    const fs::path target = files.dir / "saved.pdf";
    // Presets the path the save dialog will answer with.
    h.fake->answer_save(target);
    const Json saved = answer_of(h, label, LOCAL, "email_save_attachment", Json { { "index", 0 } });
    // The answer gives the chosen file's name, its full path and its folder.
    EXPECT_EQ(saved, (Json { { "name", "saved.pdf" }, { "path", target.string() }, { "folder", files.dir.string() } }));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(h.events("velnor://downloaded").empty());
    // Index 1 is past the only attachment, so the command rejects with "no attachment".
    EXPECT_EQ(answer_of(h, label, LOCAL, "email_save_attachment", Json { { "index", 1 } }),
        (Json { { "rejected", "no attachment" } }));
    // Only viewer windows may save attachments.
    EXPECT_TRUE(answer_of(h, "mail", LOCAL, "email_save_attachment", Json { { "index", 0 } }).contains("rejected"));
}
