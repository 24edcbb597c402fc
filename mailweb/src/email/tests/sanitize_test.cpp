/*
 * Pins the exact output of email::sanitize. Separate tables drive the element, attribute and
 * scheme tests. Other tests push the sanitiser past its depth and size limits, and into inputs
 * that grow parsing badly. The element and attribute tables share the Sanitize fixture and
 * case_name, so gtest prefixes their rows with Elements/ and Attributes/, and equal names in the
 * two tables do not clash. The bounds tests and the pathological tests check only the start and
 * end of the output, because their inputs run to megabytes.
 */
#include "email/html.hpp"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
    const char* name;
    std::string html;
    std::string expected;
};

class Sanitize : public testing::TestWithParam<CleanCase> { };

// This is an exact string comparison. Any change in the attribute order, quoting or escaping that
// sanitize writes breaks these rows.
TEST_P(Sanitize, Cleans) { EXPECT_EQ(email::sanitize(GetParam().html), GetParam().expected); }

// Both CleanCase instantiations use this function. It returns the row name unchanged, so each row
// name must already suit gtest.
std::string case_name(const testing::TestParamInfo<CleanCase>& info) { return info.param.name; }

// The expected strings are in the serialiser's form, not the input's. Tags are lower case and void
// elements get no closing tag. A line feed follows <pre>: for "<pre>\n\nx" the parser drops the
// first line feed, and the added one puts it back.
const CleanCase element_cases[] = {
    // Removed with content, or unwrapped with content kept.
    { "ScriptGoesWithItsText", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>" },
    { "StyleBlockKeepsCss", "<style>p > a { color: red; } /* & */</style><p>x</p>",
        "<style>p > a { color: red; } /* & */</style><p>x</p>" },
    { "BlinkUnwrapped", "<blink>hi</blink>", "hi" },
    { "FormUnwrapped", "<form action=\"/x\"><p>in</p><input value=\"v\"><button>b</button></form>", "<p>in</p>b" },
    { "UnknownElementUnwrapped", "<custom-tag x=\"1\">text</custom-tag>", "text" },
    { "TemplateContentKept", "<template><b>x</b></template>", "<b>x</b>" },
    { "CommentsRemoved", "a<!-- hidden -->b<!--[if mso]>c<![endif]-->", "ab" },
    // Foreign content goes whole: unwrapping it would change how a browser parses the rest.
    { "SvgRemovedWhole", "a<svg><a href=\"https://x\">s</a><style>x</style></svg>b", "ab" },
    { "MathRemovedWhole", "<p>a<math><mi>x</mi><mtext><p>y</p></mtext></math>b</p>", "<p>ab</p>" },
    // Text of raw-text and RCDATA elements outside the list is escaped where it lands.
    { "IframeTextEscaped", "<iframe><img src=x onerror=alert(1)></iframe>", "&lt;img src=x onerror=alert(1)&gt;" },
    { "XmpTextEscaped", "<xmp><b>x</b></xmp>", "&lt;b&gt;x&lt;/b&gt;" },
    { "NoscriptTitleStaysAnAttribute", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
        "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>" },
    // Parsed as a fragment in a div: html, head and body open nothing; a title goes with its text.
    { "DocumentTagsOpenNothing",
        "<html><head><title>T</title><meta http-equiv=\"refresh\" content=\"0\"><base href=\"https://e/\"></head>"
        "<body class=\"b\"><p>x</p></body></html>",
        "<p>x</p>" },
    { "TitleGoesWithItsTextAnywhere", "<p>a<title>Weekly <b>news</b></title>b</p>", "<p>ab</p>" },
    // Void elements and the pre line feed.
    { "VoidElements", "<br/><hr size=\"2\"><img alt=\"a\"></img><wbr>", "<br><hr size=\"2\"><img alt=\"a\"><wbr>" },
    { "PreGetsALineFeed", "<pre>x</pre>", "<pre>\nx</pre>" },
    { "PreKeepsLeadingLineFeed", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>" },
    // Tables: the parser's implied tbody is kept; tfoot is not in the list.
    { "TableAttributes",
        "<table bgcolor=\"#fff\" cellpadding=\"2\" background=\"bg.png\" summary=\"s\" onload=\"x\"><tr><td "
        "colspan=\"2\" nowrap>x</td></tr></table>",
        "<table bgcolor=\"#fff\" cellpadding=\"2\" background=\"bg.png\" summary=\"s\"><tbody><tr><td "
        "colspan=\"2\">x</td></tr></tbody></table>" },
    { "TfootUnwrapped", "<table><tfoot align=\"left\"><tr><td>x</td></tr></tfoot></table>",
        "<table><tr><td>x</td></tr></table>" },
};

// These rows appear as Elements/Sanitize.Cleans/<name>.
INSTANTIATE_TEST_SUITE_P(Elements, Sanitize, testing::ValuesIn(element_cases), case_name);

// Each row checks which attributes survive on which element. An attribute allowed on one element
// is dropped on another. URL attributes stay only with an allowed scheme. Every a element gets
// rel="noopener noreferrer", whatever it had before.
const CleanCase attribute_cases[] = {
    { "LinkKeepsHrefAndGetsRel",
        "<a href=\"https://example.com/\" target=\"_blank\" onclick=\"x()\" rel=\"opener\">l</a>",
        "<a href=\"https://example.com/\" rel=\"noopener noreferrer\">l</a>" },
    { "EveryLinkGetsRel", "<a name=\"top\">y</a>", "<a rel=\"noopener noreferrer\">y</a>" },
    { "ImageLosesJavascriptSrc", "<img src=\"javascript:alert(1)\" alt=\"x\" onerror=\"y\">", "<img alt=\"x\">" },
    { "ImageKeepsItsAttributes",
        "<img src=\"https://e/a.png\" alt=\"a\" width=\"1\" height=\"2\" align=\"left\" srcset=\"x\">",
        "<img src=\"https://e/a.png\" alt=\"a\" width=\"1\" height=\"2\" align=\"left\">" },
    { "FontKeepsFaceColorSize", "<font face=\"Arial\" color=\"red\" size=\"3\">x</font>",
        "<font face=\"Arial\" color=\"red\" size=\"3\">x</font>" },
    { "GlobalAttributes",
        "<span lang=\"en\" title=\"t\" style=\"color:red\" class=\"c\" id=\"i\" dir=\"rtl\" data-x=\"1\" "
        "onmouseover=\"y\">x</span>",
        "<span lang=\"en\" title=\"t\" style=\"color:red\" class=\"c\" id=\"i\" dir=\"rtl\">x</span>" },
    { "ElementAttributesStayOnTheirElement", "<p href=\"https://x\" src=\"https://y\" start=\"3\" cite=\"z\">x</p>",
        "<p>x</p>" },
    { "ListStart", "<ol start=\"3\" type=\"a\" reversed><li value=\"2\">x</li></ol>",
        "<ol start=\"3\"><li>x</li></ol>" },
    { "QuoteCiteChecked", "<blockquote cite=\"javascript:x\">q</blockquote><q cite=\"https://s\">r</q>",
        "<blockquote>q</blockquote><q cite=\"https://s\">r</q>" },
    { "BackgroundChecked", "<td background=\"file:///etc/x\">a</td><div background=\"cid:bg\">b</div>",
        "a<div background=\"cid:bg\">b</div>" },
    { "ModAttributes", "<del cite=\"https://c\" datetime=\"2020-01-01\">a</del><ins datetime=\"d\">b</ins>",
        "<del cite=\"https://c\" datetime=\"2020-01-01\">a</del><ins datetime=\"d\">b</ins>" },
    // Every kept attribute is written as name="value".
    { "NamesLowerCasedAndValuesQuoted", "<SPAN CLASS=a TITLE>x</SPAN>", "<span class=\"a\" title=\"\">x</span>" },
    { "FirstDuplicateWins", "<span class=\"a\" class=\"b\">x</span>", "<span class=\"a\">x</span>" },
    { "AttributeEscapes", "<span title='a \"b\" &amp; <c> d&nbsp;e'>x</span>",
        "<span title=\"a &quot;b&quot; &amp; &lt;c&gt; d&nbsp;e\">x</span>" },
    { "TextEscapes", "a &lt; b &amp;&gt; \"c\"&nbsp;d", "a &lt; b &amp;&gt; \"c\"&nbsp;d" },
    { "NamespacedAttributesDropped", "<span xml:lang=\"en\" xlink:href=\"x\">x</span>", "<span>x</span>" },
};

INSTANTIATE_TEST_SUITE_P(Attributes, Sanitize, testing::ValuesIn(attribute_cases), case_name);

struct SchemeCase {
    const char* name;
    std::string href;
    bool kept;
};

class Scheme : public testing::TestWithParam<SchemeCase> { };

TEST_P(Scheme, DecidesHref)
{
    // Each href is wrapped in a link, and the test only asks whether href= survives. On failure
    // the cleaned text is printed.
    const std::string cleaned = email::sanitize("<a href=\"" + GetParam().href + "\">x</a>");
    EXPECT_EQ(cleaned.find("href=") != std::string::npos, GetParam().kept) << cleaned;
}

// A row marked true either has a listed scheme, in any case, or reads as relative, because its
// first character is not a letter, as in /a/b:c or 1javascript:x. A row marked false hides its
// scheme behind character references, an inner tab or line feed, or leading white space.
const SchemeCase scheme_cases[] = {
    // The list, in any case.
    { "Http", "http://e/", true },
    { "HttpsCapitals", "HTTPS://e/", true },
    { "Mailto", "mailto:a@e", true },
    { "Tel", "tel:+1", true },
    { "Data", "data:text/plain,x", true },
    { "Cid", "cid:part1", true },
    { "Openpgp4fpr", "openpgp4fpr:ABCD", true },
    { "Xmpp", "xmpp:a@e", true },
    // Relative references have no scheme.
    { "Path", "/a/b:c", true },
    { "File", "page.html", true },
    { "Fragment", "#top", true },
    { "ProtocolRelative", "//e/x", true },
    { "DigitFirst", "1javascript:x", true },
    // Anything else, however it is disguised.
    { "Javascript", "javascript:alert(1)", false },
    { "MixedCase", "JaVaScRiPt:alert(1)", false },
    { "LeadingWhiteSpace", " \t\n&#x20;javascript:alert(1)", false },
    { "TabInside", "java&#x09;script:alert(1)", false },
    { "NewlineInside", "java\nscript:alert(1)", false },
    { "EntityLetters", "&#106;avascript&colon;alert(1)", false },
    { "Vbscript", "vbscript:msgbox", false },
    { "FileScheme", "file:///etc/passwd", false },
    { "About", "about:blank", false },
    { "Blob", "blob:https://e/1", false },
    { "LongScheme", "abcdefghijklmnopqrstuvwxyz:x", false },
};

INSTANTIATE_TEST_SUITE_P(Cases, Scheme, testing::ValuesIn(scheme_cases),
    [](const testing::TestParamInfo<SchemeCase>& info) { return info.param.name; });

// Joins `count` copies of `piece`. The reserve builds the megabyte inputs below in one allocation.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Counts occurrences of `needle`. Overlapping matches count too, because each search resumes one
// byte past the last match. Tag strings such as <div> cannot overlap themselves.
std::size_t count(std::string_view text, std::string_view needle)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

// Bounds: past them the message still shows.
TEST(SanitizeBounds, DeepNestingIsUnwrappedPastTheLimit)
{
    // The input nests 300 divs, which is past email::max_element_depth. Exactly max_element_depth
    // pairs are expected to remain. The deeper ones are unwrapped, not dropped, so "deep" still
    // appears.
    const std::string cleaned = email::sanitize(repeat("<div>", 300) + "deep" + repeat("</div>", 300));
    EXPECT_EQ(count(cleaned, "<div>"), email::max_element_depth);
    EXPECT_EQ(count(cleaned, "</div>"), email::max_element_depth);
    EXPECT_NE(cleaned.find("deep"), std::string::npos);
}

TEST(SanitizeBounds, OversizedBodyShowsAsEscapedText)
{
    std::string html = "<b>bold</b><script>x</script>";
    // The body is padded with spaces to one byte over email::max_html_bytes. The whole body should
    // then come back as escaped text inside a pre, so the script tag shows only as text.
    html.resize(email::max_html_bytes + 1, ' ');
    const std::string cleaned = email::sanitize(html);
    EXPECT_TRUE(cleaned.starts_with("<pre>\n&lt;b&gt;bold&lt;/b&gt;&lt;script&gt;x&lt;/script&gt;"))
        << cleaned.substr(0, 80);
    EXPECT_TRUE(cleaned.ends_with("</pre>"));
}

// Appends `before`, a counter and `after` until `total` bytes are reached, e.g. <b id=0><b id=1>,
// so that every piece differs. The result can pass `total` by up to one piece.
std::string numbered(std::string_view before, std::string_view after, std::size_t total)
{
    std::string out;
    for (std::size_t i = 0; out.size() < total; ++i)
        out.append(before).append(std::to_string(i)).append(after);
    return out;
}

// Made when the case runs, so that the other cases' processes do not build megabytes.
struct PathologicalCase {
    const char* name;
    // A lambda with no captures converts to this function pointer. The table stays a plain array,
    // and the megabytes are built only inside the running test.
    std::string (*make)();
};

class SanitizePathological : public testing::TestWithParam<PathologicalCase> { };

// Markup that drives the parser into quadratic time or memory comes back as its text.
TEST_P(SanitizePathological, ShowsAsEscapedText)
{
    // The escaped output should start with &lt;, because every generated input starts with a tag.
    const std::string cleaned = email::sanitize(GetParam().make());
    ASSERT_TRUE(cleaned.starts_with("<pre>\n&lt;")) << cleaned.substr(0, 80);
    EXPECT_TRUE(cleaned.ends_with("</pre>"));
}

// Each input reaches about two to three megabytes. Each one stresses a single part of HTML tree
// building: the stack of open elements, closing list items, misnested formatting, the list of
// active formatting elements, the number of attributes, or text under a deep stack.
const PathologicalCase pathological_cases[] = {
    { "NestedDivs", [] { return repeat("<div>", 400'000); } },
    { "NestedListItems", [] { return repeat("<ul><li>", 250'000); } },
    { "MisnestedFormatting", [] { return repeat("<b><div></b>", 200'000); } },
    { "DistinctFormattingElements", [] { return numbered("<b id=", ">", 2'000'000); } },
    { "ReopenedFormattingElements", [] { return numbered("<p><b id=", ">x</p>", 2'000'000); } },
    { "ManyAttributes", [] { return "<p " + numbered("a", "=1 ", 2'000'000) + ">"; } },
    { "TextUnderADeepStack", [] { return repeat("<div>", 5000) + "<b>" + std::string(3'000'000, 'x'); } },
};

INSTANTIATE_TEST_SUITE_P(Cases, SanitizePathological, testing::ValuesIn(pathological_cases),
    [](const testing::TestParamInfo<PathologicalCase>& info) { return info.param.name; });

} // namespace
