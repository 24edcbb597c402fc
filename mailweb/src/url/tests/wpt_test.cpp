// The web-platform-tests URL cases (urltestdata.json) for the schemes the application handles.

#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace {

// The table is read from the corpus folder the build names in VELNOR_CORPUS_DIR. When the file
// cannot be opened or parsed, load_cases gives no cases and the test's first assertion reports the
// path.
const char* const WPT_FILE = VELNOR_CORPUS_DIR "/url/wpt/urltestdata.json";

// One entry of the table. index is the entry's position in the JSON array, skipped entries
// included, so a failure names the entry in the file. expected holds only the attribute keys the
// entry lists, and failure marks an input that must not parse.
struct WptCase {
    std::size_t index = 0;
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    std::map<std::string, std::string> expected;
};

// Cases where this parser knowingly gives another answer than the URL standard, keyed by the
// case's input and base. Each must still differ, so that a fix shows up here too.
struct KnownDifference {
    std::string input;
    std::optional<std::string> base;
    const char* reason;
};

const std::vector<KnownDifference>& known_differences()
{
    static const std::vector<KnownDifference> list = {};
    return list;
}

// A linear search matching input and base exactly: two absent bases match, while an absent and a
// present one do not.
const KnownDifference* find_known_difference(const WptCase& test)
{
    for (const auto& difference : known_differences()) {
        if (difference.input == test.input && difference.base == test.base)
            return &difference;
    }
    return nullptr;
}

bool is_handled_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file" || scheme == "tel"
        || scheme == "velnor";
}

// The scheme an input names, read as the parser reads it: leading controls and spaces,
// tabs and newlines do not count, and letter case does not matter.
std::string scheme_of(std::string_view text)
{
    std::string letters;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || (letters.empty() && static_cast<unsigned char>(c) <= 0x20))
            continue;
        // '+', '-' and '.' count only after the first character. Any other byte ends the scheme,
        // which is kept only when that byte is ':', so "ht tp:" and "//x" both give empty.
        if (std::isalnum(static_cast<unsigned char>(c)) || (!letters.empty() && (c == '+' || c == '-' || c == '.'))) {
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        return c == ':' && !letters.empty() && std::isalpha(static_cast<unsigned char>(letters[0])) ? letters : "";
    }
    return "";
}

std::vector<WptCase> load_cases()
{
    std::ifstream in(WPT_FILE);
    if (!in)
        return {};
    // Parsed without exceptions: a malformed file gives a discarded value, which is not an array,
    // so no cases.
    auto document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_array())
        return {};
    std::vector<WptCase> cases;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const auto& entry = document[i];
        // i still advances past skipped entries, so index stays the array position.
        if (!entry.is_object())
            continue;
        WptCase test;
        test.index = i;
        test.input = entry.at("input").get<std::string>();
        if (entry.contains("base") && entry.at("base").is_string())
            test.base = entry.at("base").get<std::string>();
        test.failure = entry.value("failure", false);
        // A case is kept when its input or its base names a handled scheme. A relative input such
        // as "//x" against an http base is tested, while a ws input with no base is not.
        if (!is_handled_scheme(scheme_of(test.input)) && !(test.base && is_handled_scheme(scheme_of(*test.base))))
            continue;
        for (const char* key : { "href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                 "search", "hash", "origin" }) {
            if (entry.contains(key))
                test.expected[key] = entry.at(key).get<std::string>();
        }
        cases.push_back(std::move(test));
    }
    return cases;
}

const std::vector<WptCase>& all_cases()
{
    static const std::vector<WptCase> cases = load_cases();
    return cases;
}

std::optional<url::Url> run(const WptCase& test)
{
    // When the base itself fails to parse, the case counts as a failed parse.
    if (!test.base)
        return url::Url::parse(test.input);
    auto base = url::Url::parse(*test.base);
    if (!base)
        return std::nullopt;
    return base->join(test.input);
}

// The attributes of the URL API, as the web-platform-tests record them.
std::map<std::string, std::string> attributes(const url::Url& parsed)
{
    std::map<std::string, std::string> out;
    std::string userinfo = parsed.userinfo().value_or("");
    // The userinfo splits at its first ':', so "u:p:q" gives username "u" and password "p:q"; with
    // no colon the password is empty.
    auto colon = userinfo.find(':');
    out["href"] = parsed.text();
    out["protocol"] = parsed.scheme() + ":";
    out["username"] = userinfo.substr(0, colon);
    out["password"] = colon == std::string::npos ? "" : userinfo.substr(colon + 1);
    out["hostname"] = parsed.host().value_or("");
    out["port"] = parsed.port() ? std::to_string(*parsed.port()) : "";
    out["host"] = out["hostname"] + (parsed.port() ? ":" + out["port"] : "");
    out["pathname"] = parsed.path();
    // An absent query and an empty one both give an empty search, and likewise for the fragment
    // and hash.
    out["search"] = parsed.query() && !parsed.query()->empty() ? "?" + *parsed.query() : "";
    out["hash"] = parsed.fragment() && !parsed.fragment()->empty() ? "#" + *parsed.fragment() : "";
    out["origin"] = parsed.origin();
    return out;
}

// Empty when the result agrees with the case, else what differs.
std::string disagreement(const WptCase& test)
{
    auto parsed = run(test);
    // For a case that must fail, any parse is the disagreement. For one that must parse, only the
    // keys it lists are compared.
    if (test.failure)
        return parsed ? "parsed as " + parsed->text() + ", expected failure" : "";
    if (!parsed)
        return "failed, expected " + test.expected.at("href");
    auto actual = attributes(*parsed);
    std::string out;
    for (const auto& [key, value] : test.expected) {
        if (actual[key] != value)
            out += key + ": \"" + actual[key] + "\", expected \"" + value + "\"; ";
    }
    return out;
}

std::string describe(const WptCase& test)
{
    return "case " + std::to_string(test.index) + ": input \"" + test.input + "\", base "
        + (test.base ? "\"" + *test.base + "\"" : "none");
}

// One test over the whole table, so the file is read once; each failure names its case.
TEST(Wpt, UrlTestDataForTheHandledSchemes)
{
    const auto& cases = all_cases();
    ASSERT_FALSE(cases.empty()) << "cannot read " << WPT_FILE;
    for (const auto& test : cases) {
        auto differs = disagreement(test);
        // Here agreeing is the failure, so the list cannot keep a case that already passes.
        if (const auto* known = find_known_difference(test)) {
            EXPECT_NE(differs, "") << describe(test) << " now agrees with the standard; drop it from the known "
                                   << "differences (" << known->reason << ")";
        } else {
            EXPECT_EQ(differs, "") << describe(test);
        }
    }
    // Each known difference must name a loaded case; one filtered out by scheme would otherwise be
    // silently ignored.
    for (const auto& difference : known_differences()) {
        bool found = false;
        for (const auto& test : cases)
            found = found || (test.input == difference.input && test.base == difference.base);
        EXPECT_TRUE(found) << "known difference names no case: " << difference.input;
    }
}

} // namespace
