/*
 * Checks email::has_remote_content against a table of snippets. Each RemoteCase pairs some markup
 * with whether it should count as loading from the network. The parameterised test runs once per
 * row and is named after the row.
 */
#include "email/html.hpp"

#include <gtest/gtest.h>

namespace {

struct RemoteCase {
    const char* name;
    std::string html;
    bool remote;
};

class RemoteContent : public testing::TestWithParam<RemoteCase> { };

TEST_P(RemoteContent, Detects) { EXPECT_EQ(email::has_remote_content(GetParam().html), GetParam().remote); }

// The rows marked false mark where detection stops. A tab or line break after url( ends it. So
// does any character reference other than &quot;. So does a value that starts with one slash or
// with no slashes.
const RemoteCase remote_cases[] = {
    // Each pattern with each beginning.
    { "ImageSrcInCapitals", "<IMG SRC=\"HTTPS://e/a.png\">", true },
    { "BackgroundProtocolRelative", "<table background=\"//e/bg.png\">", true },
    { "StyleUrlSingleQuote", "<span style=\"background:url('http://e/a.png')\">", true },
    { "ImportAfterSpaceAndQuote", "<style>@import \"https://e/a.css\";</style>", true },
    { "UrlInStyleBlock", "<style>p { background: url(//e/a.png) }</style>", true },
    { "SkipsSpacesAndQuotes", "src= \"' \"http://e", true },
    // A double quote inside an attribute value is written as a reference.
    { "StyleUrlEscapedDoubleQuote", "<span style=\"background:url(&quot;https://e/a.png&quot;)\">", true },
    { "EscapedQuoteAmongSpaces", "<td style=\"background-image: url( &QUOT; //e/a.png)\">", true },
    // The test reads text as well as markup.
    { "VisibleText", "<p>see src=http://e/x</p>", true },
    { "SuffixOfAnotherWord", "xsrc=https://e", true },
    // Nothing that loads from the network.
    { "DataUrl", "<img src=\"data:image/png;base64,AAAA\">", false },
    { "CidReference", "<img src=\"cid:logo\">", false },
    { "RelativeReference", "<img src=\"images/a.png\">", false },
    { "LineBreakStopsSkipping", "<span style=\"background:url(\nhttp://e/a.png)\">", false },
    { "TabStopsSkipping", "url(\thttps://e", false },
    { "SingleSlash", "src=\"/e/a.png\"", false },
    { "AddressWithoutPattern", "<a href=\"https://e/\">https://e/</a>", false },
    { "OtherAttributeName", "srcset=\"https://e/a.png\"", false },
    { "EscapedQuoteThenRelative", "<span style=\"background:url(&quot;a.png&quot;)\">", false },
    { "OtherReferenceStopsSkipping", "url(&amp;http://e", false },
    { "PatternAtTheEnd", "url(", false },
    { "Empty", "", false },
};

// The name of each row becomes its test name. Gtest requires these names to be unique and to hold
// only letters, digits or underscores, and every row here does.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteContent, testing::ValuesIn(remote_cases),
    [](const testing::TestParamInfo<RemoteCase>& info) { return info.param.name; });

} // namespace
