/*
 * Drives the command dispatcher end to end on the fake shell. Each test builds a Harness, opens
 * the mailbox, then invokes commands as a given window and origin. It checks whether each answer
 * resolved or was rejected, its JSON, and its effects on the badge, the windows, the page log and
 * browser sign-ins. Rejection texts are compared exactly; each names the first failing argument
 * and its command.
 */
#include "app/dispatcher.hpp"
#include "app_test_support.hpp"
#include "signin/signin.hpp"

#include <fstream>

using apptest::Harness;
using shell::Json;

namespace {

// The origin local pages call from; the mail window accepts these commands from it.
const std::string LOCAL = "velnor://localhost";

} // namespace

TEST(Dispatcher, UnreadBadge)
{
    Harness h;
    h.start_with_mailbox();
    struct Case {
        std::uint64_t count;
        std::optional<std::int64_t> badge;
    };
    // The badge shows the count up to 9999 and stays at 9999 above it: 10000 and 4294967295 both
    // give 9999. A count of 0 clears the badge, and every call answers null.
    const Case cases[]
        = { { 1, 1 }, { 9998, 9998 }, { 9999, 9999 }, { 10000, 9999 }, { 4294967295, 9999 }, { 0, std::nullopt } };
    for (const auto& c : cases) {
        auto answer = h.fake->invoke("mail", LOCAL, "mail_unread", Json { { "count", c.count } });
        EXPECT_TRUE(answer->resolved()) << c.count;
        EXPECT_EQ(answer->json(), Json(nullptr));
        EXPECT_EQ(h.fake->badge(), c.badge) << c.count;
    }
}

TEST(Dispatcher, InvalidArgsTexts)
{
    Harness h;
    h.start_with_mailbox();
    // The badge is set to 7 first, so the final check shows that none of the rejected calls below
    // changed it.
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "mail_unread", Json { { "count", 7 } })->json(), Json(nullptr));
    EXPECT_EQ(h.fake->badge(), 7);
    struct Case {
        const char* name;
        const char* command;
        shell::Body body;
        std::string text;
    };
    const std::string count = "invalid args `count` for command `mail_unread`: ";
    const std::string title = "invalid args `title` for command `mail_notify`: ";
    // An array body gives the same missing-key text as an empty object. A bytes payload is refused
    // for a command that takes a value, and an empty mail_notify body is reported by its first
    // argument, title.
    const Case cases[] = {
        { "negative", "mail_unread", Json { { "count", -1 } }, count + "invalid value: integer `-1`, expected u32" },
        { "fraction", "mail_unread", Json { { "count", 1.5 } },
            count + "invalid type: floating point `1.5`, expected u32" },
        { "string", "mail_unread", Json { { "count", "3" } }, count + "invalid type: string \"3\", expected u32" },
        { "too large", "mail_unread", Json { { "count", 4294967296ull } },
            count + "invalid value: integer `4294967296`, expected u32" },
        { "missing", "mail_unread", Json::object(), count + "command mail_unread missing required key count" },
        { "not an object", "mail_unread", Json::array({ 1 }),
            count + "command mail_unread missing required key count" },
        { "bytes payload", "page_log", shell::Bytes { 1, 2 },
            "invalid args `line` for command `page_log`: command page_log expected a value for key line but the IPC "
            "call used a bytes payload" },
        { "first failing argument wins", "mail_notify", Json::object(),
            title + "command mail_notify missing required key title" },
        { "sound of the wrong type", "mail_notify", Json { { "title", "t" }, { "body", "b" }, { "sound", "yes" } },
            "invalid args `sound` for command `mail_notify`: invalid type: string \"yes\", expected a boolean" },
        { "threadId of the wrong type", "mail_notify", Json { { "title", "t" }, { "body", "b" }, { "threadId", 5 } },
            "invalid args `threadId` for command `mail_notify`: invalid type: integer `5`, expected a string" },
        { "negative index", "email_save_attachment", Json { { "index", -1 } },
            "invalid args `index` for command `email_save_attachment`: invalid value: integer `-1`, expected u64" },
        { "path with a NUL", "mail_reveal", Json { { "path", std::string("/tmp/a\0b", 8) } },
            "invalid args `path` for command `mail_reveal`: a path cannot hold a NUL character" },
        { "method of the wrong type", "sign_in_in_browser", Json { { "method", 1 } },
            "invalid args `method` for command `sign_in_in_browser`: invalid type: integer `1`, expected a string" },
    };
    for (const auto& c : cases) {
        // email_save_attachment is answered only in a viewer window, so its case goes to
        // "email-1", which is built once on demand with the local email.html.
        const std::string label = std::string(c.command) == "email_save_attachment" ? "email-1" : "mail";
        if (label == "email-1" && !h.window("email-1")) {
            shell::WindowConfig viewer;
            viewer.label = "email-1";
            viewer.url = shell::local_url("email.html");
            ASSERT_TRUE(h.handle()->build_window(viewer).ok());
        }
        auto answer = h.fake->invoke(label, LOCAL, c.command, c.body);
        // Some commands answer asynchronously, so each answer is awaited before its state is read.
        ASSERT_TRUE(h.fake->wait_until([&] { return answer->ready(); })) << c.name;
        EXPECT_TRUE(answer->rejected()) << c.name;
        EXPECT_EQ(answer->json(), Json(c.text)) << c.name;
    }
    EXPECT_EQ(h.fake->badge(), 7); // no rejected call reached the badge
}

TEST(Dispatcher, OptionalArgumentsAcceptMissingAndNull)
{
    Harness h;
    h.start_with_mailbox();
    // The method may be missing, null or a string; all three decode and reach the command body.
    for (const Json& body : { Json::object(), Json { { "method", nullptr } }, Json { { "method", "passkey" } } }) {
        auto answer = h.fake->invoke("mail", LOCAL, "sign_in_in_browser", body);
        // The body is reached: decoding did not reject, and the command answers null.
        EXPECT_TRUE(answer->resolved()) << body.dump();
        EXPECT_EQ(answer->json(), Json(nullptr)) << body.dump();
        // Advancing by signin::START_SPACING between calls lets each call start its own browser
        // sign-in, as the three opened URLs below show.
        h.fake->advance(signin::START_SPACING);
    }
    // Each call started a browser sign-in; the last one waits until it is stopped.
    EXPECT_TRUE(h.fake->wait_until([&] { return h.fake->opened_urls().size() == 3; }));
    // sign_in_here stops the sign-in still running, and the check waits until signin counts no
    // running flow.
    h.fake->invoke("mail", LOCAL, "sign_in_here");
    EXPECT_TRUE(h.fake->wait_until([] { return signin::running_flows() == 0; }));
    // A command without arguments accepts any body, raw bytes included.
    auto take = h.fake->invoke("mail", LOCAL, "mail_reload", shell::Bytes { 9 });
    EXPECT_TRUE(take->resolved());
}

TEST(Dispatcher, ReloadReloadsOnlyTheCallingWindow)
{
    Harness h;
    h.start_with_mailbox();
    // The new-window menu item makes "mail-2"; a reload invoked from it must leave "mail"
    // untouched.
    h.fake->choose_menu("new-window");
    ASSERT_NE(h.window("mail-2"), nullptr);
    auto answer = h.fake->invoke("mail-2", LOCAL, "mail_reload");
    EXPECT_EQ(answer->json(), Json(nullptr));
    EXPECT_EQ(h.window("mail-2")->reloads, 1);
    EXPECT_EQ(h.window("mail")->reloads, 0);
}

TEST(Dispatcher, PageLogClipsAndWrites)
{
    Harness h;
    h.start_with_mailbox();
    // Longer than the clip length, so the written line shows the limit.
    const std::string line(5000, 'x');
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "page_log", Json { { "line", "a\r\nb" } })->json(), Json(nullptr));
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "page_log", Json { { "line", line } })->json(), Json(nullptr));
    EXPECT_EQ(h.fake->invoke("mail", LOCAL, "page_log", Json { { "line", "" } })->json(), Json(nullptr));
    // The Harness points HOME at its own folder and unsets XDG_STATE_HOME, so the log lands under
    // HOME's .local/state.
    std::ifstream log(h.home / ".local/state/io.velnor.mail/page.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);)
        lines.push_back(l.substr(l.find(' ') + 1));
    ASSERT_EQ(lines.size(), 3u);
    // The CR and the LF each become " | ", so "a\r\nb" is logged as "a |  | b".
    EXPECT_EQ(lines[0], "a |  | b");
    // 5000 characters are clipped to 4000, followed by a fixed three-byte suffix.
    EXPECT_EQ(lines[1], std::string(4000, 'x') + "\xE2\x80\xA6");
    // An empty line is still written as a line of its own.
    EXPECT_EQ(lines[2], "");
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheRuntime)
{
    Harness h;
    h.start_with_mailbox();
    auto first = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    auto second = h.fake->invoke("mail", LOCAL, "mail_choose_download_folder");
    // Two folder-chooser calls made at once must both get an answer; the test checks only that
    // both finish.
    ASSERT_TRUE(h.fake->wait_until([&] { return first->ready() && second->ready(); }));
}

TEST(Dispatcher, MemoryAnswersFromTheRuntime)
{
    Harness h;
    h.start_with_mailbox();
    // mail_memory ignores its body, so a bytes payload still resolves.
    auto answer = h.fake->invoke("mail", LOCAL, "mail_memory", shell::Bytes { 1 });
    ASSERT_TRUE(h.fake->wait_until([&] { return answer->ready(); }));
    ASSERT_TRUE(answer->resolved());
    // The test process itself is resident, so the report is a positive number of bytes.
    ASSERT_TRUE(answer->json().is_number_unsigned());
    // A running test process uses more than 1 MiB, so the reported number must be larger than
    // that.
    EXPECT_GT(answer->json().get<std::uint64_t>(), 1024u * 1024u);
}
