/*
 * Drives the viewer functions against the fake shell from StatesApp, which holds only the Emails
 * state. Each test writes email files into a fixture folder, then calls viewer::open or a handler.
 * It then checks the fake's windows, the URLs the fake was asked to open and what the Emails state
 * keeps. Labels are read back in the fake's order and their numbers compared with each other,
 * because the counter behind them is shared by every test in the process and never starts from a
 * known value.
 */
#include "viewer/viewer.hpp"

#include "states_app.hpp"
#include "viewer/read.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using shell::Json;

// A minimal MIME message of header lines, a blank line and a body; its subject is the window title
// checked in the tests below.
const std::string MIME = "From: Ann <ann@x.test>\r\nTo: bo@x.test\r\nSubject: Hello there\r\n\r\nHi\r\n";

// The viewer on the fake shell, without the rest of the application.
struct Viewer : coretest::StatesApp {
    fs::path dir = folder("files");

    Viewer()
        : StatesApp(std::make_shared<viewer::Emails>())
    {
    }
    fs::path file(const std::string& name, const std::string& content)
    {
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    viewer::Emails& emails() { return app->state<viewer::Emails>(); }
    // Only labels starting with email- are viewer windows, and they keep the fake's order, which
    // the numbering checks rely on.
    std::vector<std::string> viewers()
    {
        std::vector<std::string> labels;
        for (const auto& label : fake->labels_in_order()) {
            if (label.starts_with("email-"))
                labels.push_back(label);
        }
        return labels;
    }
};

// substr(6) drops the six characters of email-, so email-12 gives 12; std::stoul throws if no
// digits follow.
std::uint32_t number_of(const std::string& label) { return static_cast<std::uint32_t>(std::stoul(label.substr(6))); }

} // namespace

TEST(Open, OneFocusedWindowPerReadableFileInOrder)
{
    Viewer v;
    const auto good = v.file("good.eml", MIME);
    // Four paths with one missing give three windows, and open is true because at least one was
    // built.
    EXPECT_TRUE(viewer::open(*v.app, { good, v.dir / "missing.eml", good, v.file("other.msg", MIME) }));
    const auto labels = v.viewers();
    ASSERT_EQ(labels.size(), 3u);
    // The unreadable path takes no number; the same file twice opens twice.
    EXPECT_EQ(number_of(labels[1]), number_of(labels[0]) + 1);
    EXPECT_EQ(number_of(labels[2]), number_of(labels[0]) + 2);
    for (const auto& label : labels) {
        const auto* window = v.fake->find(label);
        EXPECT_EQ(window->config.url, "velnor://localhost/email.html");
        EXPECT_EQ(window->config.width, 820);
        EXPECT_EQ(window->config.height, 760);
        EXPECT_EQ(window->config.min_width, 420);
        EXPECT_EQ(window->config.min_height, 360);
        EXPECT_TRUE(window->visible);
        EXPECT_EQ(window->config.background, (shell::Rgba { 255, 255, 255, 255 }));
        EXPECT_TRUE(window->config.file_drop);
        EXPECT_TRUE(window->config.init_scripts.empty());
        EXPECT_FALSE(window->config.user_agent);
        EXPECT_EQ(window->title, "Hello there");
        EXPECT_TRUE(v.emails().contains(label));
    }
    // The last window built took the focus last.
    EXPECT_TRUE(v.fake->find(labels[2])->focused);
    // A list holding only an unreadable path, and an empty list, both build nothing and give
    // false.
    EXPECT_FALSE(viewer::open(*v.app, { v.dir / "missing.eml" }));
    EXPECT_FALSE(viewer::open(*v.app, {}));
}

TEST(Open, UnreadableAsEmailShowsTheFallbackUnderTheFileName)
{
    Viewer v;
    // The Outlook reader gives nothing for a signature followed by nothing it can read.
    const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 cut short";
    // The file name carries markup characters, showing that the title and the JSON keep them as
    // written.
    ASSERT_TRUE(viewer::open(*v.app, { v.file("broken <b>.msg", signature) }));
    const auto label = v.viewers().at(0);
    EXPECT_EQ(v.fake->find(label)->title, "broken <b>.msg");
    // The fallback page has the file name as subject and the fixed notice as text, with date and
    // html null and no attachments.
    EXPECT_EQ(viewer::email_view(*v.app, label).dump(),
        R"({"subject":"broken <b>.msg","from":"","to":"","cc":"","date":null,"html":null,)"
        R"("text":"Velnor Mail could not read this file as an email.","attachments":[],"remoteContent":false})");
}

TEST(Open, AFileTooLargeForItsReaderShowsTheFallback)
{
    Viewer v;
    const auto big = v.file("huge.eml", MIME);
    // The file is grown to one byte past 64 MiB; open still succeeds, because an oversized file
    // gets the fallback window rather than no window.
    fs::resize_file(big, 64u * 1024 * 1024 + 1);
    ASSERT_TRUE(viewer::open(*v.app, { big }));
    EXPECT_EQ(viewer::email_view(*v.app, v.viewers().at(0))["text"], viewer::UNREADABLE_TEXT);
}

TEST(WindowTitle, ClippedSubjectElseTheFileName)
{
    struct Case {
        const char* name;
        std::string subject;
        std::string title;
    };
    const std::string long_subject(130, 's');
    // A subject made only of white space, including the Unicode spaces below, falls back to the
    // file name. A subject over 120 characters is cut to 120 and ends in an ellipsis. The spaces
    // around a kept subject stay.
    for (const Case& c : std::initializer_list<Case> {
             { "plain", "Lunch?", "Lunch?" },
             { "130 characters", long_subject, std::string(120, 's') + "\u2026" },
             { "120 characters", std::string(120, 'x'), std::string(120, 'x') },
             { "only spaces", "   ", "file.eml" },
             { "only white space", " \t\r\n", "file.eml" },
             { "empty", "", "file.eml" },
             { "only ideographic and no-break spaces", "\u3000\u00A0\u3000", "file.eml" },
             { "only thin and narrow no-break spaces", "\u2009\u202F", "file.eml" },
             { "a zero width space is no white space", "\u200B", "\u200B" },
             { "padded kept untrimmed", "  Hi", "  Hi" },
             { "padded with ideographic spaces", "\u3000Hi\u3000", "\u3000Hi\u3000" },
         }) {
        email::EmailPage page;
        page.subject = c.subject;
        EXPECT_EQ(viewer::window_title(page, "file.eml"), c.title) << c.name;
    }
}

TEST(EmailView, AnswersTheStoredPageUntilTheWindowIsDestroyed)
{
    Viewer v;
    const auto path = v.file("hello.eml", MIME);
    ASSERT_TRUE(viewer::open(*v.app, { path }));
    const auto label = v.viewers().at(0);
    const auto read = viewer::read_email_file(path);
    ASSERT_TRUE(read.email);
    // The answer is the email model's own JSON form, byte for byte.
    EXPECT_EQ(viewer::email_view(*v.app, label).dump(), email::to_json(read.email->page()));
    EXPECT_EQ(viewer::email_view(*v.app, label), viewer::email_view(*v.app, label)); // not taken out
    // mail is no viewer label, so it has no entry and the answer is JSON null.
    EXPECT_EQ(viewer::email_view(*v.app, "mail"), Json(nullptr));

    // Focus changes leave it; destruction removes it.
    v.fake->user_focuses(label);
    EXPECT_TRUE(v.emails().contains(label));
    // The fake's close sends a Destroyed event, which the handler registered by open turns into
    // the removal.
    v.fake->user_closes(label);
    EXPECT_FALSE(v.emails().contains(label));
    EXPECT_EQ(viewer::email_view(*v.app, label), Json(nullptr));
}

TEST(Open, AWindowThatCannotBeBuiltKeepsNoEmail)
{
    Viewer v;
    // Every build fails until this is reset with nullopt, so the email stored for a.eml has to be
    // removed again.
    v.fake->fail_window_builds("no display");
    EXPECT_FALSE(viewer::open(*v.app, { v.file("a.eml", MIME) }));
    v.fake->fail_window_builds(std::nullopt);
    ASSERT_TRUE(viewer::open(*v.app, { v.file("b.eml", MIME) }));
    const auto label = v.viewers().at(0);
    // Only the built window's email is kept: the one before it is gone.
    const std::string before = "email-" + std::to_string(number_of(label) - 1);
    EXPECT_FALSE(v.emails().contains(before));
    EXPECT_TRUE(v.emails().contains(label));
}

TEST(NavigationFilter, LocalPagesStayEverythingElseIsHandedOff)
{
    struct Case {
        const char* url;
        bool allowed;
        bool handed_off;
    };
    Viewer v;
    // Only the local scheme, about: pages and plain http on the local host stay. https to the
    // local host is handed off like any web address. mailto, data, blob, file and javascript are
    // refused without a hand-off, and text that does not parse is refused outright.
    for (const Case& c : std::initializer_list<Case> {
             { "velnor://localhost/email.html", true, false },
             { "about:blank", true, false },
             { "about:srcdoc", true, false },
             { "http://localhost/email.html", true, false },
             { "https://localhost/email.html", false, true },
             { "http://example.test/", false, true },
             { "https://example.test/offer", false, true },
             { "tel:+15550100", false, true },
             { "mailto:a@x.test", false, false },
             { "data:text/html,hi", false, false },
             { "blob:velnor://localhost/1", false, false },
             { "file:///etc/passwd", false, false },
             { "javascript:alert(1)", false, false },
             { "not a url", false, false },
         }) {
        // The number of URLs the fake was asked to open shows whether the filter handed the
        // address off.
        const std::size_t before = v.fake->opened_urls().size();
        EXPECT_EQ(viewer::navigation_filter(*v.app, c.url), c.allowed) << c.url;
        EXPECT_EQ(v.fake->opened_urls().size(), before + (c.handed_off ? 1 : 0)) << c.url;
    }
}

TEST(NewWindowHandler, AlwaysDeniesAndHandsWebLinksOff)
{
    Viewer v;
    // All three calls are denied, and of them only the https link reaches the fake as an opened
    // URL.
    EXPECT_FALSE(viewer::new_window_handler(*v.app, "https://example.test/a?b=c"));
    EXPECT_FALSE(viewer::new_window_handler(*v.app, "mailto:a@x.test"));
    EXPECT_FALSE(viewer::new_window_handler(*v.app, "velnor://localhost/email.html"));
    EXPECT_EQ(v.fake->opened_urls(), std::vector<std::string> { "https://example.test/a?b=c" });

    // The handlers are the ones the windows are built with.
    ASSERT_TRUE(viewer::open(*v.app, { v.file("a.eml", MIME) }));
    const auto label = v.viewers().at(0);
    EXPECT_FALSE(v.fake->request_new_window(label, "https://example.test/other"));
    EXPECT_FALSE(v.fake->request_navigation(label, "https://example.test/third"));
    EXPECT_TRUE(v.fake->request_navigation(label, "about:srcdoc"));
    // One comes from the first handler call above and one each from the two requests refused in
    // the window; about:srcdoc stays in the window and adds none.
    EXPECT_EQ(v.fake->opened_urls().size(), 3u);
}
