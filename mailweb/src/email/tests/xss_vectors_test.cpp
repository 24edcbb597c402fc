// Every published XSS vector, cleaned and parsed again by the same parser, must leave no
// script, no event handler, no URL with a scheme outside the list and no element outside
// the list. The checks here are written independently of the sanitiser's tables.

#include "email/html.hpp"

#include <gtest/gtest.h>
#include <gumbo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Names are compared with gumbo's lower-case tag names. For unknown tags they are compared with
// the original tag text. The list includes style because sanitize keeps style blocks.
const std::set<std::string, std::less<>> allowed_elements { "a", "abbr", "acronym", "area", "article", "aside", "b",
    "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "data", "dd",
    "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4",
    "h5", "h6", "header", "hgroup", "hr", "i", "img", "ins", "kbd", "li", "map", "mark", "nav", "ol", "p", "pre", "q",
    "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span", "strike", "strong", "style", "sub", "summary", "sup",
    "table", "tbody", "td", "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr" };

// These are compared with the lower-cased result of scheme_of. data and cid are included because
// the sanitiser tests keep them.
const std::set<std::string, std::less<>> allowed_schemes { "bitcoin", "ftp", "ftps", "geo", "http", "https", "im",
    "irc", "ircs", "magnet", "mailto", "mms", "mx", "news", "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel",
    "url", "webcal", "wtai", "xmpp", "data", "cid" };

// Attributes a browser resolves as URLs somewhere in HTML.
const std::set<std::string, std::less<>> url_attributes { "href", "src", "cite", "background", "action", "formaction",
    "poster", "data", "codebase", "longdesc", "lowsrc", "dynsrc", "srcset", "ping", "manifest", "icon", "xlink:href" };

// The scheme a URL parser reads from `value`, lower-cased, or "" for a relative URL.
std::string scheme_of(std::string value)
{
    // A URL parser drops tabs, line feeds and carriage returns anywhere, and control characters or
    // spaces at the start. So "java\nscript:" is still read as javascript.
    std::erase_if(value, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    std::size_t start = 0;
    while (start < value.size() && static_cast<unsigned char>(value[start]) <= 0x20)
        ++start;
    const std::size_t colon = value.find(':', start);
    // The value counts as relative when it has no colon, has an empty scheme, or starts with a
    // character that is not a letter. For example, 1javascript:x gives "".
    if (colon == std::string::npos || colon == start || !std::isalpha(static_cast<unsigned char>(value[start])))
        return "";
    std::string scheme;
    for (std::size_t i = start; i < colon; ++i) {
        const char c = value[i];
        // The value is also relative when any character before the colon is not a letter, digit,
        // +, - or a dot. In /a/b:c the leading slash already stops it.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "";
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// What is wrong with `cleaned` when a browser parses it again; empty when nothing is.
std::vector<std::string> violations(const std::string& cleaned)
{
    std::vector<std::string> found;
    GumboOptions options = kGumboDefaultOptions;
    // The output is parsed as a fragment inside a div, which is the context the sanitize tests
    // give for the sanitiser's own parse.
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* output = gumbo_parse_with_options(&options, cleaned.data(), cleaned.size());
    // The tree is walked depth first with an explicit stack, so deeply nested output cannot
    // overflow the call stack. Nodes that are not elements are skipped without looking at their
    // children.
    std::vector<const GumboNode*> pending { output->root };
    bool root = true;
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement& element = node->v.element;
        for (unsigned i = 0; i < element.children.length; ++i)
            pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
        // The first node popped is the html root that gumbo makes for the fragment. Only that node
        // is skipped; its children are still checked.
        if (std::exchange(root, false))
            continue;
        std::string name = gumbo_normalized_tagname(element.tag);
        // For an unrecognised tag the normalised name is not usable, so the name is taken from the
        // original tag text. gumbo_tag_from_original_text trims that text to the bare name.
        if (element.tag == GUMBO_TAG_UNKNOWN) {
            GumboStringPiece original = element.original_tag;
            gumbo_tag_from_original_text(&original);
            name = std::string(original.data, original.length);
        }
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
            found.push_back("foreign element " + name);
        else if (element.tag == GUMBO_TAG_SCRIPT)
            found.push_back("script element");
        else if (!allowed_elements.contains(name))
            found.push_back("element " + name);
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const std::string attribute_name = attribute->name;
            // Any attribute that starts with "on", in any case, counts as an event handler, on
            // every element and whatever the rest of the name is.
            if (attribute_name.size() >= 2 && std::tolower(attribute_name[0]) == 'o'
                && std::tolower(attribute_name[1]) == 'n')
                found.push_back("event handler " + attribute_name);
            // A value with no scheme is relative and passes. Only a named scheme that is missing
            // from the list is reported.
            if (url_attributes.contains(attribute_name)) {
                const std::string scheme = scheme_of(attribute->value);
                if (!scheme.empty() && !allowed_schemes.contains(scheme))
                    found.push_back(attribute_name + " with scheme " + scheme);
            }
        }
    }
    gumbo_destroy_output(&options, output);
    return found;
}

struct Sample {
    std::string id;
    std::string html;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The JSON file must hold a top-level "vectors" array, and each item needs a string id and a
// string html. Otherwise at() or get() throws and the test fails.
std::vector<Sample> vectors_of(const fs::path& file)
{
    std::vector<Sample> samples;
    const auto document = nlohmann::json::parse(read_file(file));
    for (const auto& vector : document.at("vectors"))
        samples.push_back({ vector.at("id").get<std::string>(), vector.at("html").get<std::string>() });
    return samples;
}

// Every regular file below `folder`, at any depth, is one body. Each body is named by its file
// name alone.
std::vector<Sample> real_bodies(const fs::path& folder)
{
    std::vector<Sample> samples;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            samples.push_back({ entry.path().filename().string(), read_file(entry.path()) });
    }
    return samples;
}

class CleanedMarkup : public testing::TestWithParam<std::string> { };

TEST_P(CleanedMarkup, ParsesAgainIntoNothingActive)
{
    // VELNOR_CORPUS_DIR must be defined at compile time. Each parameter is either a JSON file of
    // vectors or a folder of bodies, relative to it.
    const fs::path corpus(VELNOR_CORPUS_DIR);
    const fs::path source = corpus / GetParam();
    const std::vector<Sample> samples = fs::is_directory(source) ? real_bodies(source) : vectors_of(source);
    // Stops an empty or misplaced corpus from passing with nothing checked.
    ASSERT_FALSE(samples.empty()) << source;
    for (const Sample& sample : samples) {
        const std::string cleaned = email::sanitize(sample.html);
        for (const std::string& problem : violations(cleaned))
            ADD_FAILURE() << sample.id << ": " << problem << "\n  in: " << sample.html << "\n  out: " << cleaned;
        // Cleaning what was cleaned finds nothing more to remove.
        EXPECT_TRUE(violations(email::sanitize(cleaned)).empty()) << sample.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CleanedMarkup,
    testing::Values("html-vectors/xss/dompurify-expect.json", "html-vectors/xss/h5sc.json",
        "html-vectors/xss/owasp-xss-filter-evasion.json", "html-real"),
    [](const testing::TestParamInfo<std::string>& info) {
        // stem() drops the folders and the extension. Each remaining character that is not a
        // letter or digit becomes an underscore, so html-real gives html_real.
        std::string name = fs::path(info.param).stem().string();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

} // namespace
