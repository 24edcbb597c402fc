// End-to-end tests of email files and files handed to the mail page: the application's
// end-to-end build on a private Xvfb display with openbox, a loopback HTTPS server standing for
// the senders of remote pictures, the loopback mail service at the built-in address, and a stub
// system opener. What a window shows is read the way a user would take it: selected and copied.

#include "viewer_fixture.hpp"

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
    const std::string where = "the notice at columns " + std::to_string(span->left) + " to "
        + std::to_string(span->right) + ", rows " + std::to_string(span->top) + " to " + std::to_string(span->bottom)
        + ", of a window " + std::to_string(picture.width) + " wide";
    EXPECT_GE(span->left, 16 - 1) << "the notice reaches past the window's left edge: " << where;
    EXPECT_LE(span->right, picture.width - 16 + 1) << "the notice reaches past the window's right edge: " << where;
    // On one line the notice is as high as its button and padding, 48 px; the name takes several.
    EXPECT_GE(span->bottom - span->top, 60) << "the notice's text did not wrap: " << where;

    const int chip_edge = rightmost_chip_edge(picture);
    EXPECT_GT(chip_edge, picture.width / 2) << "no chip reaching across the strip: its right edge at " << chip_edge;
    EXPECT_LT(chip_edge, picture.width - 24)
        << "the chip overflows the strip's padding: its right edge at " << chip_edge;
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
        // The line is 14 + 21 + 14 pixels high: most of it shows.
        ASSERT_GE(rows, 30) << "the message's first line is not in the window: " << rows << " of its rows in a window "
                            << picture.width << " x " << picture.height;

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
    // The largest file the mail page may take.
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

// The corpus's largest HTML body (1.1 MB, most of it a page title) is drawn in the viewer's
// frame, as copying it finds it, and its title stays out of the body.
TEST_F(ViewerE2E, TheLargestHtmlBodyIsDrawnWithoutItsTitle)
{
    const std::string largest = std::string(VELNOR_CORPUS_DIR) + "/eml/mailparser/fixtures/outofmemory.eml";
    if (!std::filesystem::exists(largest))
        GTEST_SKIP() << "no corpus at " << largest;
    auto app = launch({ largest });
    const auto viewers = windows("^Cause out of memory error in the mailparser$", 1, LOAD_LIMIT);
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const std::string body = wait_text(viewers[0], FRAME_X, FRAME_Y, "$1 million in Life Insurance Coverage");
    EXPECT_NE(body.find("$1 million in Life Insurance Coverage"), std::string::npos) << body.substr(0, 400);
    EXPECT_EQ(body.find("LETSDEAL"), std::string::npos) << "the page title reached the body";
}
