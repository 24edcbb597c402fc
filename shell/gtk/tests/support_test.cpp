/*
 * Unit tests for the display-free support functions of the GTK backend, run without GTK or WebKit.
 * Most tests walk a table of cases, each with a name or input text streamed after a failed
 * expectation so the failing row is identified. Window states and hand-over messages are checked
 * by round trip (write then parse, encode then decode) and by refusal of malformed input. Socket
 * placement, accelerator translation, application folders, bridge addresses and notification texts
 * are checked against exact expected outputs.
 */
#include "support.hpp"

#include <gtest/gtest.h>

using namespace shell::gtk::support;

TEST(WindowState, RoundTripsAndSkipsDamagedEntries)
{
    WindowStates states;
    // Negative x, maximized and not visible are kept through the round trip, so an off-screen,
    // hidden window's geometry survives.
    states["mail"] = WindowGeometry { 1280, 820, -40, 30, true, false, true, false };
    auto parsed = parse_window_states(write_window_states(states));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, states);

    struct Case {
        const char* name;
        const char* text;
        std::size_t entries;
    };
    // Rows here all parse as a file, and the count says how many entries were kept: a damaged
    // entry costs only itself, never its neighbours.
    const Case cases[] = {
        // valid
        { "empty object", "{}", 0 },
        { "one entry",
            R"({"mail":{"width":10,"height":20,"x":0,"y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
            1 },
        // tolerated: damaged entries are skipped, the rest is kept
        { "entry not an object", R"({"mail":3})", 0 },
        { "missing member", R"({"mail":{"width":10,"height":20}})", 0 },
        { "zero width",
            R"({"mail":{"width":0,"height":20,"x":0,"y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
            0 },
        { "huge height",
            R"({"mail":{"width":10,"height":99999999,"x":0,"y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
            0 },
        { "string flag",
            R"({"mail":{"width":10,"height":20,"x":0,"y":0,"maximized":"no","visible":true,"decorated":true,"fullscreen":false}})",
            0 },
    };
    for (const auto& c : cases) {
        auto result = parse_window_states(c.text);
        // ASSERT rather than EXPECT, so that size() is never read from a failed result.
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(result->size(), c.entries) << c.name;
    }
    // malformed: the whole file is refused
    for (const char* text : { "", "[]", "{", "null", "\"mail\"" })
        EXPECT_FALSE(parse_window_states(text).ok()) << text;
    // A text one byte longer than MAX_WINDOW_STATE_FILE is refused as a whole.
    EXPECT_FALSE(parse_window_states(std::string(MAX_WINDOW_STATE_FILE + 1, ' ')).ok());
}

TEST(Handoff, RoundTripsAnyBytes)
{
    // The third case's strings are built with explicit lengths, so the 0xff/0xfe bytes and the NUL
    // inside "with\0nul" stay in them; a plain literal would end at the NUL.
    const Handoff cases[] = {
        { {}, "" },
        { { "/usr/bin/velnor-mailweb", "mailto:a@b.example?subject=x y" }, "/home/u" },
        { { std::string("\xff\xfe not utf-8", 13), std::string("with\0nul", 8), "" }, "/tmp/\xc3" },
    };
    for (const auto& handoff : cases) {
        auto decoded = decode_handoff(encode_handoff(handoff));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, handoff);
    }
}

TEST(Handoff, RefusesMalformedMessages)
{
    // A valid two-argument message that the cases below damage in one way each.
    const std::string good = encode_handoff({ { "a", "b" }, "/" });
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string huge_count = encode_handoff({ {}, "" });
    huge_count[17] = '\x7f'; // argument count far beyond the bound
    // Cutting one byte and adding one byte both fail, so the decoder demands the exact length its
    // frames announce.
    const Case cases[] = {
        { "empty", "" },
        { "wrong magic", "HELLO" + good.substr(5) },
        { "truncated", good.substr(0, good.size() - 1) },
        { "trailing bytes", good + "x" },
        { "argument count beyond the bound", huge_count },
        { "too large", std::string(MAX_HANDOFF_BYTES + 1, 'a') },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode_handoff(c.bytes).ok()) << c.name;
}

TEST(SocketPlace, PrefersTheRuntimeFolder)
{
    // With a runtime folder the socket is the identifier plus ".sock" directly in it, and no
    // private folder is made.
    auto runtime = socket_place("io.velnor.mail", "/run/user/1000", "/tmp", 1000);
    ASSERT_TRUE(runtime.ok());
    EXPECT_EQ(runtime->socket, "/run/user/1000/io.velnor.mail.sock");
    EXPECT_FALSE(runtime->private_folder);

    // Without a runtime folder (velnor::xdg ignores a relative one), a private folder of the
    // user inside the temporary folder (velnor::xdg::temporary ignores a relative TMPDIR).
    for (const char* tmp : { "/tmp", "/var/scratch" }) {
        // Without one, the folder is "velnor-" plus the uid under the temporary folder, flagged
        // private so the caller creates and checks it.
        auto fallback = socket_place("io.velnor.mail", std::nullopt, tmp, 1000);
        ASSERT_TRUE(fallback.ok());
        EXPECT_EQ(fallback->folder, std::filesystem::path(tmp) / "velnor-1000");
        EXPECT_TRUE(fallback->private_folder);
    }
    // Identifiers that would leave the folder, and paths too long for a socket address.
    for (const char* identifier : { "", ".", "..", "a/b" })
        EXPECT_FALSE(socket_place(identifier, "/run/user/1", "/tmp", 1).ok()) << identifier;
    // A folder name of 121 characters makes the socket path too long for a Unix socket address, so
    // the place is refused instead of truncated.
    EXPECT_FALSE(socket_place("io.velnor.mail", "/" + std::string(120, 'r'), "/tmp", 1).ok());

    EXPECT_TRUE(peer_allowed(1000, 1000));
    // Root is refused as well: only an equal uid may hand over.
    EXPECT_FALSE(peer_allowed(0, 1000));
}

TEST(Accelerator, TranslatesAndKeepsEditingKeysUnbound)
{
    struct Case {
        const char* text;
        const char* gtk; // nullptr: unreadable
        bool editing;
    };
    // Letters become lower case, "+" as a key becomes "plus", key names are read regardless of
    // case ("pageup" to "Page_Up"), and only Control with c, v, x, a, z or Shift+z is an editing
    // key; Alt+C is not.
    const Case cases[] = {
        // valid
        { "CmdOrCtrl+N", "<Control>n", false },
        { "CmdOrCtrl+Shift+N", "<Control><Shift>n", false },
        { "CmdOrCtrl+0", "<Control>0", false },
        { "F11", "F11", false },
        { "Alt+F4", "<Alt>F4", false },
        { "Ctrl++", "<Control>plus", false },
        { "ctrl+pageup", "<Control>Page_Up", false },
        // the page's editing keys
        { "CmdOrCtrl+C", "<Control>c", true },
        { "CmdOrCtrl+V", "<Control>v", true },
        { "CmdOrCtrl+X", "<Control>x", true },
        { "CmdOrCtrl+A", "<Control>a", true },
        { "CmdOrCtrl+Z", "<Control>z", true },
        { "CmdOrCtrl+Shift+Z", "<Control><Shift>z", true },
        { "Alt+C", "<Alt>c", false },
        // malformed
        { "", nullptr, false },
        { "CmdOrCtrl+", nullptr, false },
        { "+N", nullptr, false },
        { "Hyper+N", nullptr, false },
        { "CmdOrCtrl+Shift", nullptr, false },
        { "F25", nullptr, false },
        { "Ctrl+N+M", nullptr, false },
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // A null expected text marks a row whose parse must give none.
        if (!c.gtk) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->gtk, c.gtk) << c.text;
        EXPECT_EQ(parsed->editing, c.editing) << c.text;
    }
}

TEST(Folders, TheApplicationsFolderUnderABaseFolder)
{
    // value_or({}) turns a failure into an empty path, so the comparison fails instead of reading
    // a missing value.
    EXPECT_EQ(app_folder("/home/u/.config", "io.velnor.mail").value_or({}), "/home/u/.config/io.velnor.mail");
    EXPECT_FALSE(app_folder("/home/u/.config", "../x").ok());
    EXPECT_FALSE(app_folder(std::nullopt, "io.velnor.mail").ok());
}

TEST(Bridge, ReadsTheCommandFromTheAddress)
{
    struct Case {
        const char* uri;
        const char* command; // nullptr: refused
    };
    // The command is percent-decoded and the query dropped; the scheme and the host localhost must
    // match exactly, and a broken escape, a byte that is not UTF-8 or a decoded newline is
    // refused.
    const Case cases[] = {
        { "velnor-ipc://localhost/mail_unread", "mail_unread" },
        { "velnor-ipc://localhost/shell%3Aevent%7Clisten", "shell:event|listen" },
        { "velnor-ipc://localhost/probe?x=1", "probe" },
        // refused
        { "velnor-ipc://localhost/", nullptr },
        { "velnor-ipc://other/probe", nullptr },
        { "velnor://localhost/probe", nullptr },
        { "velnor-ipc://localhost/%zz", nullptr },
        { "velnor-ipc://localhost/%ff", nullptr },
        { "velnor-ipc://localhost/a%0Ab", nullptr },
        { "velnor-ipc://localhost/%", nullptr },
    };
    for (const auto& c : cases) {
        auto command = bridge_command(c.uri);
        if (!c.command)
            EXPECT_FALSE(command.has_value()) << c.uri;
        else
            EXPECT_EQ(command.value_or("<none>"), c.command) << c.uri;
    }
}

TEST(NoticeText, BodiesForMarkupServersAreEscapedAndNulNeverCutsAText)
{
    struct Case {
        const char* name;
        std::string text;
        bool markup;
        std::string sent;
    };
    // Built with a length, since a "\0" literal would end the string before the NUL.
    const std::string nul(1, '\0');
    // Only "&", "<" and ">" are escaped, so an entity already written is escaped again and quotes
    // stay; each NUL and each invalid byte (0xE9) becomes one U+FFFD; plain mode escapes nothing.
    const Case cases[] = {
        { "a link", "<a href=\"https://x.example/\">click</a>", true,
            "&lt;a href=\"https://x.example/\"&gt;click&lt;/a&gt;" },
        { "a picture", "<img src=\"file:///etc/passwd\"/>", true, "&lt;img src=\"file:///etc/passwd\"/&gt;" },
        { "a bare ampersand", "Tom & Jerry", true, "Tom &amp; Jerry" },
        { "an entity stays as written", "&amp; &lt;", true, "&amp;amp; &amp;lt;" },
        { "quotes need no escape in text", "it's \"fine\"", true, "it's \"fine\"" },
        { "nul in a markup body", "before" + nul + "after", true, "before\uFFFDafter" },
        // Plain text: a title, or a body for a server that does not read markup.
        { "plain keeps markup characters", "<b>Tom & Jerry</b>", false, "<b>Tom & Jerry</b>" },
        { "nul in plain text", "a" + nul + nul + "b", false, "a\uFFFD\uFFFDb" },
        { "invalid utf-8", "caf\xE9 <", true, "caf\uFFFD &lt;" },
        { "empty", "", true, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(notice_text(c.text, c.markup), c.sent) << c.name;
}
