// The web-platform-tests host cases (toascii.json): each input is the host of an https URL.

#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// VELNOR_CORPUS_DIR must expand to a string literal, because it is joined to the file name by
// literal concatenation.
const char* const TOASCII_FILE = VELNOR_CORPUS_DIR "/url/wpt/toascii.json";

struct HostCase {
    // Position in the JSON array, kept for failure messages; skipped non-object entries make it
    // differ from the case's position in the vector.
    std::size_t index = 0;
    std::string input;
    // None when the host must be refused.
    std::optional<std::string> output;
};

// Hosts beyond ASCII go through GLib's IDNA (RFC 3490 with its nameprep), where the standard
// asks for UTS #46. These are the cases where the two give different answers.
struct KnownDifference {
    std::string input;
    const char* reason;
};

const char* const JOINERS = "GLib maps zero-width joiners to nothing; UTS #46 keeps them after a virama";
const char* const BIDI = "GLib does not apply the bidi rule of RFC 5893";
const char* const LENGTH = "GLib refuses labels over 63 bytes; the standard does not check DNS lengths";
const char* const IGNORED = "UTS #46 drops this format character; GLib's nameprep refuses it";

// Built once, on the first call. Each input must match a toascii.json entry byte for byte, because
// lookup is plain string equality and ToAsciiHosts fails for any entry that names no case.
const std::vector<KnownDifference>& known_differences()
{
    static const std::vector<KnownDifference> list = {
        { "\xE2\x80\x8D.example", "GLib drops a lone zero-width joiner; UTS #46 refuses it (CheckJoiners)" },
        { "\xD9\x8A"
          "a",
            BIDI },
        { "look\xD6\xBEout.net", BIDI },
        { "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93", JOINERS },
        { "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93.com", JOINERS },
        { "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C", JOINERS },
        { "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C.com", JOINERS },
        { "x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0", LENGTH },
        { "x01234567890123456789012345678901234567890123456789012345678901x.\xC3\x9F", LENGTH },
        { "www\xE2\x80\xA5lookout.net", "GLib maps U+2025 to two dots; UTS #46 disallows it" },
        { "look\xE1\xA0\x8Eout.net", IGNORED },
        { "look\xE2\x81\xABout.net", IGNORED },
    };
    return list;
}

// Linear scan of the short list. The returned pointer points into the static list, so it stays
// valid for the rest of the program.
const KnownDifference* find_known_difference(const HostCase& test)
{
    for (const auto& difference : known_differences()) {
        if (difference.input == test.input)
            return &difference;
    }
    return nullptr;
}

// A file that cannot be opened, bad JSON or a top-level value that is not an array all give an
// empty list. With exceptions off, parse returns a discarded value that is_array rejects.
// ToAsciiHosts then fails its assertion instead of passing with no cases.
std::vector<HostCase> load_cases()
{
    std::ifstream in(TOASCII_FILE);
    if (!in)
        return {};
    auto document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_array())
        return {};
    std::vector<HostCase> cases;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const auto& entry = document[i];
        if (!entry.is_object())
            continue;
        HostCase test;
        test.index = i;
        // at() and get throw when an object lacks input or output or its input is not a string,
        // which fails the whole test rather than skipping that entry.
        test.input = entry.at("input").get<std::string>();
        // Any non-string output, such as null, leaves output empty, meaning the host must be
        // refused.
        if (entry.at("output").is_string())
            test.output = entry.at("output").get<std::string>();
        cases.push_back(std::move(test));
    }
    return cases;
}

const std::vector<HostCase>& all_cases()
{
    // Function-local static, so the file is read at most once per process.
    static const std::vector<HostCase> cases = load_cases();
    return cases;
}

// One test over the whole table, so the file is read once; each failure names its case.
TEST(Wpt, ToAsciiHosts)
{
    const auto& cases = all_cases();
    ASSERT_FALSE(cases.empty()) << "cannot read " << TOASCII_FILE;
    for (const auto& test : cases) {
        // A URL that fails to parse gives an empty host, so it matches a case whose expected
        // output is empty, that is, a refused host.
        auto parsed = url::Url::parse("https://" + test.input + "/x");
        auto host = parsed ? parsed->host() : std::nullopt;
        std::string name = "case " + std::to_string(test.index) + ": host \"" + test.input + "\"";
        // A known difference must still disagree. If GLib starts to agree, the failure message
        // asks for the entry to be dropped.
        if (const auto* known = find_known_difference(test)) {
            EXPECT_NE(host, test.output) << name << " now agrees with the standard; drop it from the known "
                                         << "differences (" << known->reason << ")";
        } else {
            EXPECT_EQ(host, test.output) << name;
        }
    }
    // Reverse check: each known difference must match some corpus input, so entries cannot go
    // stale unnoticed.
    for (const auto& difference : known_differences()) {
        bool found = false;
        for (const auto& test : cases)
            found = found || test.input == difference.input;
        EXPECT_TRUE(found) << "known difference names no case: " << difference.input;
    }
}

} // namespace
