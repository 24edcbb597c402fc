// End-to-end tests of email files and files handed to the mail page: the application's
// end-to-end build on a private Xvfb display with openbox, a loopback HTTPS server standing for
// the senders of remote pictures, the loopback mail service at the built-in address, and a stub
// system opener. What a window shows is read the way a user would take it: selected and copied.

#include "app_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

using namespace e2e;
using Json = nlohmann::json;

namespace {

const std::string MAIL_TITLE = "^Velnor Mail [0-9.]+$";

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The checksum the test mail page computes over the bytes it received (32-bit FNV-1a).
std::uint32_t fnv1a(const std::string& bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// A message whose pictures live on the test's own server, one picture carried in the message,
// a script and an event handler that would report to that server, and a web link.
const char* PRIVACY_MESSAGE = "From: Privacy Test <sender@example.com>\r\n"
                              "To: you@example.com\r\n"
                              "Subject: Pictures from afar\r\n"
                              "MIME-Version: 1.0\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n\r\n"
                              "<p><a href=\"https://outside.example/news?id=7\">Read it online</a></p>\r\n"
                              "<h2>Holiday pictures</h2>\r\n"
                              "<p><img src=\"{P}/remote.png\" width=\"240\" height=\"90\" alt=\"remote\"></p>\r\n"
                              "<div style=\"background:url({P}/background.png);width:240px;height:90px\">"
                              "background</div>\r\n"
                              "<p><img src=\"data:image/png;base64,{DATA}\" width=\"240\" height=\"90\"></p>\r\n"
                              "<script>fetch('{P}/script-ran')</script>\r\n"
                              "<img src=\"x\" onerror=\"fetch('{P}/handler-ran')\">\r\n"
                              "<p>The end of the message.</p>\r\n";

// The mail page of the test service: it takes the held files when it loads and whenever
// "velnor://attach" arrives, reads each one, and reports what it got and how long the read took.
const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: attachments</p>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    hash ^= bytes[i];
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}
async function take(why) {
  const files = await velnor.invoke('mail_take_files');
  report('taken ' + why + ' ' + JSON.stringify(files));
  for (const file of files) {
    const started = performance.now();
    try {
      const buffer = await velnor.invoke('mail_read_file', { token: file.token });
      const ms = performance.now() - started;
      const isBuffer = buffer instanceof ArrayBuffer;
      report('read ' + file.token + ' ' + isBuffer + ' ' + buffer.byteLength + ' ' +
             fnv1a(new Uint8Array(buffer)) + ' ' + ms.toFixed(1));
    } catch (e) {
      report('refused ' + file.token + ' ' + e);
    }
  }
}
velnor.listen('velnor://attach', () => take('event'))
  .then(() => take('load'), e => report('listen refused ' + e));
</script>)";

// A window's picture as the screen shows it, one RGB triple per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;

    bool is(int x, int y, unsigned char r, unsigned char g, unsigned char b) const
    {
        const auto at
            = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        return static_cast<unsigned char>(rgb[at]) == r && static_cast<unsigned char>(rgb[at + 1]) == g
            && static_cast<unsigned char>(rgb[at + 2]) == b;
    }
};

class ViewerE2E : public AppDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        service = std::make_unique<Service>(VELNOR_E2E_PORT);
        ASSERT_EQ(service->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        service->at("/dashboard/mail", DASHBOARD);
    }

    std::vector<std::string> x(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), "xdotool");
        return lines_of(run(argv, env()));
    }

    // The visible windows whose title matches `title`, once there are `count` of them.
    std::vector<std::string> windows(
        const std::string& title, std::size_t count = 1, std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        return wait_windows(title, count, limit);
    }

    // Clicks at a point of the window (relative to its top left corner).
    void click(const std::string& window, int left, int top)
    {
        x({ "windowactivate", "--sync", window });
        x({ "mousemove", "--window", window, std::to_string(left), std::to_string(top) });
        x({ "click", "1" });
    }

    // The text of what the click at that point focused (the page, or the message frame),
    // selected whole and copied.
    std::string copied_text(const std::string& window, int left, int top)
    {
        // xclip stays behind to serve the emptied clipboard until the page takes it over.
        run({ "sh", "-c", "printf '' | xclip -selection clipboard >/dev/null 2>&1" }, env());
        click(window, left, top);
        x({ "key", "--clearmodifiers", "ctrl+a" });
        x({ "key", "--clearmodifiers", "ctrl+c" });
        std::this_thread::sleep_for(100ms);
        return run({ "xclip", "-o", "-selection", "clipboard" }, env());
    }

    // Waits until the copied text of that point contains `expected`; the last text copied.
    std::string wait_text(const std::string& window, int left, int top, const std::string& expected,
        std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        std::string text;
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            text = copied_text(window, left, top);
            if (text.find(expected) != std::string::npos)
                break;
        }
        return text;
    }

    void keys(const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            x({ "key", "--clearmodifiers", name });
            std::this_thread::sleep_for(150ms);
        }
    }

    void shot(const std::string& name) { std::cout << "screenshot: " << screenshot(name) << std::endl; }

    std::vector<std::string> opened(std::size_t count)
    {
        return sandbox.opened_until([count](const auto& lines) { return lines.size() >= count; }, 5s);
    }

    // The window as the screen shows it, kept as a screenshot under `name`.
    Picture picture_of(const std::string& window, const std::string& name)
    {
        const std::filesystem::path path = std::string(VELNOR_E2E_SHOTS) + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        run({ "import", "-window", window, path.string() }, env());
        std::cout << "screenshot: " << path.string() << std::endl;
        Picture picture;
        std::istringstream(run({ "identify", "-format", "%w %h", path.string() }, env())) >> picture.width
            >> picture.height;
        picture.rgb = run({ "convert", path.string(), "-depth", "8", "rgb:-" }, env());
        return picture;
    }

    // A picture made by the test, as PNG bytes.
    std::string picture(const std::string& colour)
    {
        return run({ "convert", "-size", "240x90", "xc:" + colour, "png:-" }, env());
    }

    std::unique_ptr<Service> service; // the built-in mail service of the end-to-end build
};

// Points in a viewer window (820 × 760, a menu bar at its top): the header, and the message
// frame below it.
constexpr int HEADER_X = 700, HEADER_Y = 50;
constexpr int FRAME_X = 700, FRAME_Y = 700;

} // namespace

TEST_F(ViewerE2E, PicturesLoadOnlyAfterShowPicturesScriptsNeverRunAndLinksGoToTheBrowser)
{
    Service pictures(VELNOR_E2E_CERT, VELNOR_E2E_KEY);
    ASSERT_GT(pictures.port(), 0);
    pictures.at("/remote.png", picture("#e11d48"));
    pictures.at("/background.png", picture("#2563eb"));
    const std::string data = run({ "sh", "-c", "convert -size 240x90 xc:#16a34a png:- | base64 -w0" }, env());
    ASSERT_FALSE(data.empty());
    const auto file = sandbox.root() / "pictures.eml";
    write_file(file, replace_all(replace_all(PRIVACY_MESSAGE, "{P}", pictures.origin()), "{DATA}", data));

    auto app = launch({ file.string() });
    const auto viewers = windows("^Pictures from afar$");
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const std::string viewer = viewers[0];
    const std::string page = wait_text(viewer, HEADER_X, HEADER_Y, "Show pictures");
    EXPECT_NE(
        page.find("Pictures in this email are not shown, so the sender cannot tell you opened it."), std::string::npos)
        << page;
    const std::string body = wait_text(viewer, FRAME_X, FRAME_Y, "The end of the message.");
    EXPECT_NE(body.find("Holiday pictures"), std::string::npos) << body;
    click(viewer, FRAME_X, FRAME_Y); // leaves nothing selected
    std::this_thread::sleep_for(1500ms);
    shot("viewer-pictures-off.png");
    EXPECT_TRUE(pictures.requests().all().empty())
        << "the sender's server heard from the viewer: " << pictures.requests().all().front();

    // The link is the message's first focusable element, after the bar's button.
    click(viewer, HEADER_X, HEADER_Y);
    keys({ "Tab", "Tab", "Return" });
    EXPECT_EQ(opened(1), std::vector<std::string> { "https://outside.example/news?id=7" });
    EXPECT_EQ(windows("^Pictures from afar$").size(), 1u);
    EXPECT_NE(copied_text(viewer, FRAME_X, FRAME_Y).find("The end of the message."), std::string::npos)
        << "the viewer left its page";
    EXPECT_TRUE(pictures.requests().all().empty());

    click(viewer, HEADER_X, HEADER_Y);
    keys({ "Tab", "Return" });
    EXPECT_TRUE(pictures.requests().wait("START /remote.png", LOAD_LIMIT)) << "the picture did not load";
    EXPECT_TRUE(pictures.requests().wait("START /background.png", LOAD_LIMIT)) << "the background did not load";
    click(viewer, FRAME_X, FRAME_Y);
    std::this_thread::sleep_for(1s);
    shot("viewer-pictures-shown.png");
    EXPECT_EQ(copied_text(viewer, HEADER_X, HEADER_Y).find("Show pictures"), std::string::npos);
    for (const auto& request : pictures.requests().all())
        EXPECT_EQ(request.find("-ran"), std::string::npos) << "the message's script ran: " << request;
    EXPECT_EQ(sandbox.opened().size(), 1u);
}

// A message of the shared corpus with three attachments, of 2,187, 2,380 and 2,518 bytes.
const std::string CORPUS_MESSAGE = std::string(VELNOR_CORPUS_DIR) + "/eml/stalwart-mail-parser/thirdparty/015.eml";

// Whether `text` holds each of `parts`, in that order.
testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts)
{
    std::size_t at = 0;
    for (const auto& part : parts) {
        const auto found = text.find(part, at);
        if (found == std::string::npos)
            return testing::AssertionFailure() << "no \"" << part << "\" after offset " << at << " in:\n" << text;
        at = found + part.size();
    }
    return testing::AssertionSuccess();
}

TEST_F(ViewerE2E, HeaderChipsAndSizesOfACorpusMessageAndASavedAttachment)
{
    const auto folder = chosen_folder_setting();
    auto app = launch({ CORPUS_MESSAGE });
    if (!std::filesystem::exists(CORPUS_MESSAGE))
        GTEST_SKIP() << "no corpus at " << CORPUS_MESSAGE;
    const auto viewers = windows("^Re: \\(#5290765\\) Proxmox Shop E-Mails$");
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const std::string page = wait_text(viewers[0], HEADER_X, HEADER_Y, "Save");
    EXPECT_TRUE(in_order(page,
        { "Re: (#5290765) Proxmox Shop E-Mails", "From", "Jonas Sterr - ProxForge <jsterr@proxforge.de>", "To",
            "Jonas Sterr <jonas.sterr@gmx.net>", "Date", "2026", "training-mail.txt", "2 KB", "Save",
            "office-reply.txt", "2 KB", "Save", "shop-mail.txt", "2 KB", "Save" }));
    EXPECT_EQ(page.find("Cc"), std::string::npos) << page;
    EXPECT_EQ(page.find("Show pictures"), std::string::npos) << page;
    const std::string body = wait_text(viewers[0], FRAME_X, FRAME_Y, "Hallo Stoiko,");
    EXPECT_NE(body.find("Hallo Stoiko,"), std::string::npos) << body.substr(0, 400);
    shot("viewer-attachments.png");

    click(viewers[0], HEADER_X, HEADER_Y);
    keys({ "Tab", "Return" });
    std::string saved;
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until && saved.empty();
         std::this_thread::sleep_for(50ms)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            saved = entry.path().filename().string();
    }
    ASSERT_EQ(saved, "training-mail.txt") << "nothing, or another attachment, was saved";
    EXPECT_EQ(std::filesystem::file_size(folder / saved), 2187u);
    const std::string notice = wait_text(viewers[0], HEADER_X, HEADER_Y, "Downloaded ");
    EXPECT_NE(notice.find("Downloaded " + saved + " to " + folder.string() + "."), std::string::npos) << notice;
    EXPECT_NE(notice.find("Open folder"), std::string::npos) << notice;
    click(viewers[0], FRAME_X, FRAME_Y);
    shot("viewer-attachment-saved.png");
}

// The columns that the save notice's background (#0f172a) fills, found as runs of at least 40
// pixels of that colour: text in that colour never runs so long. Only the lower half of the
// window is looked at, where the notice sits. None when the notice is not there.
struct Span {
    int left = 0;
    int right = 0; // one past the last column
    int top = 0;
    int bottom = 0; // one past the last row
};

std::optional<Span> notice_span(const Picture& picture)
{
    std::optional<Span> span;
    for (int y = picture.height / 2; y < picture.height; ++y) {
        for (int x = 0; x < picture.width;) {
            int end = x;
            while (end < picture.width && picture.is(end, y, 0x0f, 0x17, 0x2a))
                ++end;
            if (end - x >= 40) {
                if (!span)
                    span = Span { x, end, y, y + 1 };
                span->left = std::min(span->left, x);
                span->right = std::max(span->right, end);
                span->bottom = y + 1;
            }
            x = end + 1;
        }
    }
    return span;
}

// The rightmost column holding a vertical line of the chips' border colour (#e2e8f0) at least
// ten pixels high: a chip's right edge. The strip's and the header's lines run across instead.
int rightmost_chip_edge(const Picture& picture)
{
    int rightmost = -1;
    for (int x = 0; x < picture.width; ++x) {
        int run = 0;
        for (int y = 0; y < picture.height && run < 10; ++y)
            run = picture.is(x, y, 0xe2, 0xe8, 0xf0) ? run + 1 : 0;
        if (run >= 10)
            rightmost = x;
    }
    return rightmost;
}

// The save notice of an attachment whose name is far wider than the window: it wraps inside
// the window, 16 pixels from either side, and the name's chip is cut short inside its strip.
TEST_F(ViewerE2E, ALongNameWrapsInTheSaveNoticeAndIsCutShortInItsChip)
{
    chosen_folder_setting();
    const std::string name = std::string(600, 'n') + ".txt"; // 604 characters
    const auto file = sandbox.root() / "long-name.eml";
    write_file(file,
        "From: a@example.org\r\nSubject: A long name\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\""
            + name + "\"\r\n\r\nhello\r\n--b--\r\n");
    auto app = launch({ file.string() });
    const auto viewers = windows("^A long name$");
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const std::string page = wait_text(viewers[0], HEADER_X, HEADER_Y, "Save");
    // The chip shows the name the file is saved under: shortened to what a file system takes.
    const std::string saved_name = std::string(245, 'n') + ".txt";
    ASSERT_NE(page.find(saved_name), std::string::npos) << page.substr(0, 400);
    EXPECT_EQ(page.find(name), std::string::npos) << page.substr(0, 400);

    // Saved or not, the notice names the file at length.
    click(viewers[0], HEADER_X, HEADER_Y);
    keys({ "Tab", "Return" });
    std::string notice;
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until;) {
        notice = copied_text(viewers[0], HEADER_X, HEADER_Y);
        if (notice.find("Could not save ") != std::string::npos || notice.find("Downloaded ") != std::string::npos)
            break;
    }
    ASSERT_TRUE(notice.find("Could not save ") != std::string::npos || notice.find("Downloaded ") != std::string::npos)
        << notice.substr(0, 400);
    // A click in the header's empty space leaves nothing selected.
    click(viewers[0], HEADER_X, HEADER_Y);
    std::this_thread::sleep_for(500ms);

    const Picture picture = picture_of(viewers[0], "viewer-long-name-notice.png");
    ASSERT_GT(picture.width, 0);
    ASSERT_EQ(
        picture.rgb.size(), 3u * static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));

    const auto span = notice_span(picture);
    ASSERT_TRUE(span) << "no notice in the lower half of the window";
    std::cout << "figure: notice columns " << span->left << " to " << span->right << ", rows " << span->top << " to "
              << span->bottom << ", of a window " << picture.width << " wide" << std::endl;
    EXPECT_GE(span->left, 16 - 1) << "the notice reaches past the window's left edge";
    EXPECT_LE(span->right, picture.width - 16 + 1) << "the notice reaches past the window's right edge";
    // On one line the notice is as high as its button and padding, 48 px; the name takes several.
    EXPECT_GE(span->bottom - span->top, 60) << "the notice's text did not wrap";

    const int chip_edge = rightmost_chip_edge(picture);
    std::cout << "figure: the chip's right edge at column " << chip_edge << std::endl;
    EXPECT_GT(chip_edge, picture.width / 2) << "no chip reaching across the strip";
    EXPECT_LT(chip_edge, picture.width - 24) << "the chip overflows the strip's padding";
}

// A message of `count` attachments with long names, whose body begins with a line on a colour
// nothing else in the window has (#c026d3).
std::string many_attachments_message(int count)
{
    std::string message = "From: Reports <reports@example.com>\r\nTo: you@example.com\r\n"
                          "Subject: Quarterly statements\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
                          "--part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                          "<p style=\"background:#c026d3;color:#ffffff;margin:0;padding:14px 8px\">"
                          "The totals for every region are on page two.</p><p>Regards</p>\r\n";
    for (int i = 0; i < count; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        message += "--part\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\""
                   "Quarterly financial statement and auditor notes for the northern region part "
            + number + ".pdf\"\r\n\r\n%PDF-1.4 part " + number + "\r\n";
    }
    return message + "--part--\r\n";
}

// The rows of the picture that hold a run of at least 40 pixels of the body's line colour.
int rows_of_the_body_line(const Picture& picture)
{
    int rows = 0;
    for (int y = 0; y < picture.height; ++y) {
        int run = 0;
        for (int x = 0; x < picture.width && run < 40; ++x)
            run = picture.is(x, y, 0xc0, 0x26, 0xd3) ? run + 1 : 0;
        rows += run >= 40 ? 1 : 0;
    }
    return rows;
}

// However many attachments, the message's first line is in the window: at the default size
// with fourteen and at the smallest size with nine.
class ManyAttachmentsE2E : public ViewerE2E {
protected:
    // Opens the message with `count` attachments in a window of that size (0: as it opens).
    void expect_the_body_in_sight(int count, int width, int height, const std::string& shot)
    {
        const auto file = sandbox.root() / "statements.eml";
        write_file(file, many_attachments_message(count));
        auto app = launch({ file.string() });
        const auto viewers = windows("^Quarterly statements$");
        ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
        if (width != 0)
            x({ "windowsize", "--sync", viewers[0], std::to_string(width), std::to_string(height) });
        // The header's heading is at the top left in every size of window; every chip is on
        // the page.
        const std::string last = "part " + std::string(count - 1 < 10 ? "0" : "") + std::to_string(count - 1) + ".pdf";
        const std::string page = wait_text(viewers[0], 60, 50, last);
        ASSERT_NE(page.find(last), std::string::npos) << page.substr(page.size() > 800 ? page.size() - 800 : 0);
        // The header's empty right end: a click there leaves nothing selected.
        click(viewers[0], (width != 0 ? width : 820) - 20, 50);
        std::this_thread::sleep_for(1s);

        const Picture picture = picture_of(viewers[0], shot);
        ASSERT_GT(picture.width, 0);
        if (width != 0) {
            EXPECT_LE(picture.height, height + 40) << "the window did not take the smallest size";
        }
        const int rows = rows_of_the_body_line(picture);
        std::cout << "figure: " << count << " attachments in a window " << picture.width << " x " << picture.height
                  << ": " << rows << " rows of the body's first line in sight" << std::endl;
        // The line is 14 + 21 + 14 pixels high: most of it shows.
        ASSERT_GE(rows, 30) << "the message's first line is not in the window";

        // And it is the message's text: copied from where it shows.
        int top = -1;
        for (int y = 0; y < picture.height && top < 0; ++y) {
            for (int x = 0; x + 39 < picture.width && top < 0; ++x) {
                if (picture.is(x, y, 0xc0, 0x26, 0xd3) && picture.is(x + 39, y, 0xc0, 0x26, 0xd3))
                    top = y;
            }
        }
        const std::string line = "The totals for every region are on page two.";
        const std::string body = wait_text(viewers[0], 40, top + 10, line);
        EXPECT_NE(body.find(line), std::string::npos) << body.substr(0, 400);
    }
};

TEST_F(ManyAttachmentsE2E, FourteenAtTheDefaultSize)
{
    expect_the_body_in_sight(14, 0, 0, "viewer-14-attachments-default.png");
}

TEST_F(ManyAttachmentsE2E, NineAtTheSmallestSize)
{
    expect_the_body_in_sight(9, 420, 360, "viewer-9-attachments-smallest.png");
}

// A message cut short inside its attachment: the page says so in one line, the chip is marked,
// and saving keeps what was there under the attachment's name with a notice that says so.
TEST_F(ViewerE2E, ACutMessageSaysSoAndItsAttachmentSavesMarkedIncomplete)
{
    const auto folder = chosen_folder_setting();
    std::string contract = "%PDF-1.4\n";
    for (int i = 0; contract.size() < 3000; ++i)
        contract += static_cast<char>(i * 7 % 256);
    write_file(sandbox.root() / "contract.pdf", contract);
    const std::string encoded
        = run({ "sh", "-c", "base64 -w 76 < \"$0\"", (sandbox.root() / "contract.pdf").string() }, env());
    // Twenty lines of 76 characters are 1,140 bytes of the file; the rest was cut off.
    std::string kept;
    for (std::size_t at = 0; kept.size() < 20 * 77; at = encoded.find('\n', at) + 1)
        kept += encoded.substr(at, encoded.find('\n', at) + 1 - at);
    const auto file = sandbox.root() / "cut.eml";
    write_file(file,
        "From: a@example.org\r\nSubject: Cut contract\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "The contract is attached.\r\n--b\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"contract.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + kept);
    auto app = launch({ file.string() });
    const auto viewers = windows("^Cut contract$");
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const std::string page = wait_text(viewers[0], HEADER_X, HEADER_Y, "Save");
    EXPECT_TRUE(in_order(page,
        { "Cut contract", "This email file is cut short, so part of the message is missing.", "contract.pdf", "1 KB",
            "Incomplete", "Save" }));

    click(viewers[0], HEADER_X, HEADER_Y);
    keys({ "Tab", "Return" });
    for (auto until = Clock::now() + LOAD_LIMIT;
         Clock::now() < until && !std::filesystem::exists(folder / "contract.pdf");)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(folder / "contract.pdf"), contract.substr(0, 1140));
    const std::string notice = wait_text(viewers[0], HEADER_X, HEADER_Y, "Downloaded ");
    EXPECT_NE(notice.find("Downloaded contract.pdf to " + folder.string()
                  + ". It is incomplete: the email file was cut short."),
        std::string::npos)
        << notice;
    click(viewers[0], HEADER_X, HEADER_Y);
    shot("viewer-cut-attachment.png");
}

// A message whose first attachment's name would show as a picture ("rtl<U+202E>gnp.exe" reads
// "rtlexe.png"), and whose second has a name longer than a file system takes (274 bytes).
std::string disguised_message()
{
    std::string long_name;
    for (int i = 0; i < 90; ++i)
        long_name += "%E6%96%87"; // U+6587
    return "From: Sender <sender@example.com>\r\n"
           "To: you@example.com\r\n"
           "Subject: Files with odd names\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
           "--part\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
           "Two files.\r\n"
           "--part\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename*=UTF-8''rtl%E2%80%AEgnp.exe\r\n\r\n"
           "MZ not a picture\r\n"
           "--part\r\n"
           "Content-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename*=UTF-8''"
        + long_name
        + ".pdf\r\n\r\n"
          "%PDF-1.4 long\r\n"
          "--part--\r\n";
}

TEST_F(ViewerE2E, AttachmentsSaveUnderNamesThatNeitherLieNorOverflow)
{
    const auto folder = chosen_folder_setting();
    const auto file = sandbox.root() / "odd-names.eml";
    write_file(file, disguised_message());
    auto app = launch({ file.string() });
    const auto viewers = windows("^Files with odd names$");
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    // The chip shows the name the file will be saved under, never the disguise.
    const std::string page = wait_text(viewers[0], HEADER_X, HEADER_Y, "Save");
    EXPECT_NE(page.find("rtl_gnp.exe"), std::string::npos) << page;
    EXPECT_EQ(page.find("\xE2\x80\xAE"), std::string::npos) << page;

    // Each "Save" in turn, the first one first.
    const auto saved_names = [&](std::size_t count) {
        std::set<std::string> names;
        for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until && names.size() < count;
             std::this_thread::sleep_for(50ms)) {
            names.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.insert(entry.path().filename().string());
        }
        return names;
    };
    click(viewers[0], HEADER_X, HEADER_Y);
    keys({ "Tab", "Return" });
    EXPECT_EQ(saved_names(1), std::set<std::string> { "rtl_gnp.exe" });
    EXPECT_EQ(read_file(folder / "rtl_gnp.exe"), "MZ not a picture");

    std::string shortened;
    for (int i = 0; i < 81; ++i)
        shortened += "\xE6\x96\x87";
    shortened += ".pdf";
    click(viewers[0], HEADER_X, HEADER_Y);
    keys({ "Tab", "Tab", "Return" });
    EXPECT_EQ(saved_names(2), (std::set<std::string> { "rtl_gnp.exe", shortened }));
    EXPECT_EQ(read_file(folder / shortened), "%PDF-1.4 long");
    shot("viewer-odd-names-saved.png");
}

TEST_F(ViewerE2E, FilesGivenAtLaunchAndLaterReachTheMailPageIntact)
{
    std::string report = "%PDF-1.4\n";
    for (int i = 0; i < 4096; ++i)
        report += static_cast<char>(i * 7 % 256);
    const auto pdf = sandbox.root() / "report.pdf";
    write_file(pdf, report);
    // The largest file the mail page may take, for the figure of its read.
    std::string large(26'214'400, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto big = sandbox.root() / "large.bin";
    write_file(big, large);
    const auto eml = sandbox.root() / "note.eml";
    write_file(eml, "From: a@example.org\r\nSubject: A note\r\n\r\nHello\r\n");

    auto app = launch({ pdf.string(), big.string(), eml.string() });
    auto& reports = service->reports();
    EXPECT_EQ(reports.wait("taken load", LOAD_LIMIT).value_or("<none>"),
        R"(taken load [{"token":"f1","name":"report.pdf"},{"token":"f2","name":"large.bin"}])");
    EXPECT_EQ(
        reports.wait("read f1", LOAD_LIMIT)
            .value_or("<none>")
            .rfind("read f1 true " + std::to_string(report.size()) + " " + std::to_string(fnv1a(report)) + " ", 0),
        0u);
    const auto read_large = reports.wait("read f2", LOAD_LIMIT);
    ASSERT_TRUE(read_large);
    EXPECT_EQ(read_large->rfind("read f2 true 26214400 " + std::to_string(fnv1a(large)) + " ", 0), 0u) << *read_large;
    std::cout << "figure: 26,214,400 bytes through mail_read_file into an ArrayBuffer in "
              << read_large->substr(read_large->rfind(' ') + 1) << " ms" << std::endl;
    const auto note = windows("^A note$");
    ASSERT_EQ(note.size(), 1u);
    ASSERT_EQ(windows(MAIL_TITLE).size(), 1u);

    // With the viewer window in front, a second launch with another file hands it over and
    // brings the mailbox forward.
    x({ "windowactivate", "--sync", note[0] });
    ASSERT_EQ(first_line(run({ "xdotool", "getactivewindow", "getwindowname" }, env())), "A note");
    const auto other = sandbox.root() / "other.pdf";
    write_file(other, "%PDF-1.4 other\n");
    const std::size_t seen = reports.all().size();
    auto second = launch({ other.string() });
    EXPECT_EQ(second->wait_exit(10s), 0);
    EXPECT_EQ(reports.wait("taken event", LOAD_LIMIT, seen).value_or("<none>"),
        R"(taken event [{"token":"f3","name":"other.pdf"}])");
    EXPECT_EQ(reports.wait("read f3", LOAD_LIMIT, seen)
                  .value_or("<none>")
                  .rfind("read f3 true 15 " + std::to_string(fnv1a("%PDF-1.4 other\n")) + " ", 0),
        0u);
    std::string active;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        active = first_line(run({ "xdotool", "getactivewindow", "getwindowname" }, env()));
        if (active.rfind("Velnor Mail ", 0) == 0)
            break;
    }
    EXPECT_EQ(active.rfind("Velnor Mail ", 0), 0u) << "in front: " << active;
    EXPECT_EQ(windows("^A note$").size(), 1u);
}

// A figure, not a check of time: from launch with the corpus's largest HTML body (1.1 MB, most
// of it a page title) to that body drawn in the viewer's frame, as copying it finds it. Each
// look takes a few tenths of a second, which bounds the figure's resolution.
TEST_F(ViewerE2E, FigureLaunchToTheLargestHtmlBodyDrawn)
{
    const std::string largest = std::string(VELNOR_CORPUS_DIR) + "/eml/mailparser/fixtures/outofmemory.eml";
    if (!std::filesystem::exists(largest))
        GTEST_SKIP() << "no corpus at " << largest;
    const auto started = Clock::now();
    auto app = launch({ largest });
    const auto viewers = windows("^Cause out of memory error in the mailparser$", 1, LOAD_LIMIT);
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const auto shown = Clock::now();
    const std::string body = wait_text(viewers[0], FRAME_X, FRAME_Y, "$1 million in Life Insurance Coverage");
    const auto drawn = Clock::now();
    EXPECT_NE(body.find("$1 million in Life Insurance Coverage"), std::string::npos) << body.substr(0, 400);
    EXPECT_EQ(body.find("LETSDEAL"), std::string::npos) << "the page title reached the body";
    const auto ms = [&](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count();
    };
    std::cout << "figure: launch to viewer window shown " << ms(shown) << " ms, to its body drawn " << ms(drawn)
              << " ms" << std::endl;
    RecordProperty("launch_to_body_ms", std::to_string(ms(drawn)));
}
