/*
 * Tests email::finish, which turns a message's headers, HTML and text bodies, inline parts and
 * attachments into the page shown. The cases check that headers and attachments pass through, and
 * that an HTML body, cleaned and with its cid: references embedded, displaces the text body. They
 * also check that remote_content is set only when the cleaned markup still points somewhere
 * remote. finish_html fixes the headers and leaves attachments empty, so each case varies only the
 * body and the inline images.
 */
#include "email/email.hpp"
#include "email/html.hpp"

#include <gtest/gtest.h>

namespace {

// The headers are fixed strings with no date, and the attachment list and files are empty.
email::Email finish_html(
    std::string html, std::vector<email::Inline> inlines = {}, std::optional<std::string> text = std::nullopt)
{
    return email::finish(
        { "Subject", "From", "To", "Cc", std::nullopt }, std::move(html), std::move(text), inlines, {}, {});
}

// Three bytes make one full base64 group of four characters with no padding, as the embedded-image
// expectation shows.
const std::vector<std::uint8_t> three_bytes { 0x00, 0x01, 0x02 };

TEST(Finish, WithoutHtmlPassesTextThrough)
{
    std::vector<email::AttachmentInfo> attachments { { "a.txt", 2, "text/plain" } };
    std::vector<email::Bytes> files { { 'h', 'i' } };
    const email::Inline image { "<x>", "image/png", three_bytes };
    // Without HTML, the text is passed through verbatim even when it looks like markup with a URL,
    // and remote_content stays false.
    const email::Email result = email::finish({ "S", "F", "T", "C", "2024-01-01T00:00:00Z" }, std::nullopt,
        "plain src=http://example.com", std::span(&image, 1), attachments, files);
    EXPECT_EQ(result.page.subject, "S");
    EXPECT_EQ(result.page.from, "F");
    EXPECT_EQ(result.page.to, "T");
    EXPECT_EQ(result.page.cc, "C");
    EXPECT_EQ(result.page.date, "2024-01-01T00:00:00Z");
    EXPECT_EQ(result.page.html, std::nullopt);
    EXPECT_EQ(result.page.text, "plain src=http://example.com");
    EXPECT_FALSE(result.page.remote_content);
    EXPECT_EQ(result.page.attachments, attachments);
    EXPECT_EQ(result.files, files);
}

TEST(Finish, WithoutHtmlOrText)
{
    const email::Email result = email::finish({}, std::nullopt, std::nullopt, {}, {}, {});
    EXPECT_EQ(result.page.html, std::nullopt);
    EXPECT_EQ(result.page.text, std::nullopt);
    EXPECT_FALSE(result.page.remote_content);
}

TEST(Finish, HtmlDropsTheTextBody)
{
    const email::Email result = finish_html("<p>Hello</p>", {}, "Hello");
    EXPECT_EQ(result.page.html, "<p>Hello</p>");
    EXPECT_EQ(result.page.text, std::nullopt);
    EXPECT_FALSE(result.page.remote_content);
}

// An empty HTML body still counts as HTML: it stays "" rather than nullopt and still displaces the
// text.
TEST(Finish, EmptyHtmlStaysEmpty)
{
    const email::Email result = finish_html("", {}, "text");
    EXPECT_EQ(result.page.html, "");
    EXPECT_EQ(result.page.text, std::nullopt);
}

TEST(Finish, EmbedsAnInlineImage)
{
    // "<logo@x>" matches "cid:logo@x" once its angle brackets are stripped. The resulting data URL
    // is not remote.
    const email::Email result = finish_html(R"(<img src="cid:logo@x">)", { { "<logo@x>", "image/png", three_bytes } });
    EXPECT_EQ(result.page.html, R"(<img src="data:image/png;base64,AAEC">)");
    EXPECT_FALSE(result.page.remote_content);
}

TEST(Finish, RemoteImageIsReported)
{
    // Element and attribute names come out lowercase while the URL keeps its case, and an
    // uppercase scheme still counts as remote.
    const email::Email result = finish_html(R"(<p><IMG SRC="HTTPS://example.com/a.png"></p>)");
    EXPECT_EQ(result.page.html, R"(<p><img src="HTTPS://example.com/a.png"></p>)");
    EXPECT_TRUE(result.page.remote_content);
}

TEST(Finish, OversizedImageKeepsItsCidReference)
{
    // One byte over the limit, the image is not embedded and the cid: reference is kept as it is,
    // which is not remote either.
    const std::vector<std::uint8_t> too_large(email::max_inline_image_bytes + 1, 0x7f);
    const email::Email result = finish_html(R"(<img src="cid:big">)", { { "<big>", "image/png", too_large } });
    EXPECT_EQ(result.page.html, R"(<img src="cid:big">)");
    EXPECT_FALSE(result.page.remote_content);
}

TEST(Finish, ReferenceInsideScriptGoesWithTheScript)
{
    // The script goes with its text, so no trace of the cid: string inside it is left in the
    // output.
    const email::Email result
        = finish_html("<script>var u = 'cid:a';</script><p>x</p>", { { "a", "image/png", three_bytes } });
    EXPECT_EQ(result.page.html, "<p>x</p>");
}

TEST(Finish, APageTitleStaysOutOfTheBody)
{
    // The html, head and body elements are unwrapped and the title goes with its text, so only the
    // paragraph remains.
    const email::Email result
        = finish_html("<html><head><title>Our newsletter</title></head><body><p>Hello</p></body></html>");
    EXPECT_EQ(result.page.html, "<p>Hello</p>");
}

struct RemoteCase {
    const char* name;
    std::string html;
    bool remote;
};

class FinishRemoteContent : public testing::TestWithParam<RemoteCase> { };

// The test runs on the cleaned markup, as the sanitiser writes it.
TEST_P(FinishRemoteContent, Decides)
{
    // The cleaned markup is streamed only when the expectation fails, to show what the decision
    // was made from.
    EXPECT_EQ(finish_html(GetParam().html).page.remote_content, GetParam().remote)
        << *finish_html(GetParam().html).page.html;
}

// The true cases hide a remote URL unquoted, protocol-relative, or in CSS within a style attribute
// or block. The false cases depend on the sanitiser having removed the carrier: a disallowed
// element, a javascript: scheme, an unknown attribute, or a comment.
const RemoteCase remote_cases[] = {
    { "UnquotedImageSrc", "<img src=https://e/a.png>", true },
    { "TableBackground", "<table background='//e/bg.png'><tr><td>x</td></tr></table>", true },
    { "StyleAttributeUrl", "<div style=\"background:url('http://e/a.png')\">x</div>", true },
    { "StyleAttributeUrlInDoubleQuotes", "<div style='background:url(\"https://e/a.png\")'>x</div>", true },
    { "StyleBlockImport", "<style>@import \"https://e/a.css\";</style>", true },
    { "SrcOfARemovedElementIsGone", "<iframe src=\"https://e/\"></iframe><video src=https://e/v>", false },
    { "JavascriptSrcIsGone", "<img src=\"javascript:x\">", false },
    { "SrcsetIsGone", "<img srcset=\"https://e/a.png 2x\">", false },
    { "CommentIsGone", "<!-- <img src=\"https://e/a.png\"> -->", false },
};

INSTANTIATE_TEST_SUITE_P(Cases, FinishRemoteContent, testing::ValuesIn(remote_cases),
    [](const testing::TestParamInfo<RemoteCase>& info) { return info.param.name; });

} // namespace
