// Version comparison and the feed manifest's parsing.

#include "shell/update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using shell::update::compare_versions;
using shell::update::is_newer;
using shell::update::parse_manifest;

// A signature file of the right shape (its bytes need not verify to parse).
const std::string SIGNATURE
    = "untrusted comment: signature from minisign secret key\\n"
      "RUQb3klaB5JzvN5tRoQpCSAxCWR85lyVC+qY0i7my/R22peeonlnlWfIG33D3BojxvtppFG2uoamLLLNRLOoqc8gvW9C9agEEQY=\\n"
      "trusted comment: timestamp:1700000000\\tfile:update-1.2.3.tar.gz\\thashed\\n"
      "yn0dLQECAIVeUrcub/iulKdHZcOeC3xal3fPXteF3QhV8jiKZGyqe+Sk0xhKZ/0KFapqqY8gk/dpJ83D8cLNDQ==\\n";

struct VersionRow {
    const char* name;
    const char* a;
    const char* b;
    int order;
};

class VersionOrder : public testing::TestWithParam<VersionRow> { };

TEST_P(VersionOrder, ComparesFieldByFieldAsNumbers)
{
    const auto& row = GetParam();
    auto order = compare_versions(row.a, row.b);
    ASSERT_TRUE(order.ok()) << order.error().message;
    EXPECT_EQ(*order, row.order);
    auto reverse = compare_versions(row.b, row.a);
    ASSERT_TRUE(reverse.ok());
    EXPECT_EQ(*reverse, -row.order);
    EXPECT_EQ(*is_newer(row.a, row.b), row.order > 0);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionOrder,
    testing::Values(
        // equal
        VersionRow { "same", "0.1.36", "0.1.36", 0 }, VersionRow { "missing_field_is_zero", "1.2", "1.2.0", 0 },
        VersionRow { "zero_fields", "0.0", "0", 0 },
        // numbers, not text
        VersionRow { "patch_ten_above_nine", "0.1.10", "0.1.9", 1 }, VersionRow { "patch", "0.1.37", "0.1.36", 1 },
        VersionRow { "minor_beats_patch", "0.2.0", "0.1.99", 1 },
        VersionRow { "major_beats_all", "1.0.0", "0.99.99", 1 }, VersionRow { "longer_above", "1.2.0.1", "1.2", 1 },
        VersionRow { "largest_field", "999999999", "999999998", 1 }),
    [](const auto& info) { return std::string(info.param.name); });

class MalformedVersion : public testing::TestWithParam<const char*> { };

TEST_P(MalformedVersion, IsAnError)
{
    auto refused = compare_versions(GetParam(), "0.1.36");
    ASSERT_FALSE(refused.ok());
    // The text is shown on standard error: no control character of the feed's reaches it.
    EXPECT_FALSE(std::any_of(refused.error().message.begin(), refused.error().message.end(), [](char c) {
        return (c >= 0 && c < ' ') || c == 0x7f;
    })) << refused.error().message;
    EXPECT_FALSE(compare_versions("0.1.36", GetParam()).ok());
    EXPECT_FALSE(is_newer(GetParam(), "0.1.36").ok());
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedVersion,
    testing::Values("", ".", "1.", ".1", "1..2", "v1.2", "1.2-beta", "1.2 ", " 1.2", "1,2", "-1.2", "+1", "1.2.x",
        "1234567890", "1.1.1.1.1.1.1.1.1", "\xef\xbc\x91",
        // leading zeros: one number, one spelling
        "0.1.036", "01", "00", "1.00.0", "007",
        // control characters
        "1.2\nVelnor Mail 9.9.9 is ready", "1.\x1b[2J", "1.\x7f"));

struct ManifestRow {
    const char* name;
    std::string json;
    const char* error; // a part of the expected message; nullptr when it parses
};

class Manifest : public testing::TestWithParam<ManifestRow> { };

std::string manifest(const std::string& fields) { return "{" + fields + "}"; }

const std::string VERSION = "\"version\":\"0.1.37\"";
const std::string URL = "\"url\":\"https://updates.example/velnor-0.1.37.tar.gz\"";
const std::string SIGNED = "\"signature\":\"" + SIGNATURE + "\"";

TEST_P(Manifest, ParsesOrNamesTheProblem)
{
    const auto& row = GetParam();
    auto parsed = parse_manifest(row.json);
    if (!row.error) {
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->version, "0.1.37");
        EXPECT_EQ(parsed->url.substr(5, 3), "://");
        EXPECT_TRUE(parsed->signature.starts_with("untrusted comment: "));
        return;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find(row.error), std::string::npos) << parsed.error().message;
}

INSTANTIATE_TEST_SUITE_P(Table, Manifest,
    testing::Values(
        // valid
        ManifestRow { "minimal", manifest(VERSION + "," + URL + "," + SIGNED), nullptr },
        ManifestRow { "notes_and_unknown_keys",
            manifest(VERSION + "," + URL + "," + SIGNED + ",\"notes\":\"Fixes\",\"size\":12,\"extra\":{\"a\":[1]}"),
            nullptr },
        ManifestRow { "upper_case_scheme",
            manifest(VERSION + ",\"url\":\"HTTPS://updates.example/a.tar.gz\"," + SIGNED), nullptr },
        // not a manifest at all
        ManifestRow { "empty", "", "not JSON" }, ManifestRow { "not_json", "version=0.1.37", "not JSON" },
        ManifestRow { "truncated", manifest(VERSION).substr(0, 10), "not JSON" },
        ManifestRow { "array", "[1,2]", "not a JSON object" },
        ManifestRow { "string", "\"0.1.37\"", "not a JSON object" },
        ManifestRow { "oversized",
            manifest(VERSION + "," + URL + "," + SIGNED + ",\"pad\":\"" + std::string(70000, 'x') + "\""),
            "larger than 64 KiB" },
        // missing keys
        ManifestRow { "no_version", manifest(URL + "," + SIGNED), "no \"version\"" },
        ManifestRow { "no_url", manifest(VERSION + "," + SIGNED), "no \"url\"" },
        ManifestRow { "no_signature", manifest(VERSION + "," + URL), "no \"signature\"" },
        // wrong types
        ManifestRow {
            "version_number", manifest("\"version\":0.137," + URL + "," + SIGNED), "\"version\" is not a string" },
        ManifestRow { "url_null", manifest(VERSION + ",\"url\":null," + SIGNED), "\"url\" is not a string" },
        ManifestRow {
            "signature_object", manifest(VERSION + "," + URL + ",\"signature\":{}"), "\"signature\" is not a string" },
        ManifestRow { "notes_array", manifest(VERSION + "," + URL + "," + SIGNED + ",\"notes\":[]"),
            "\"notes\" is not a string" },
        // wrong shapes
        ManifestRow {
            "bad_version", manifest("\"version\":\"0.1.37-rc1\"," + URL + "," + SIGNED), "version is malformed" },
        ManifestRow { "http_url", manifest(VERSION + ",\"url\":\"http://updates.example/a.tar.gz\"," + SIGNED),
            "not an https address" },
        ManifestRow {
            "file_url", manifest(VERSION + ",\"url\":\"file:///etc/passwd\"," + SIGNED), "not an https address" },
        ManifestRow {
            "no_host", manifest(VERSION + ",\"url\":\"https:///a.tar.gz\"," + SIGNED), "not an https address" },
        ManifestRow { "user_in_url", manifest(VERSION + ",\"url\":\"https://u@updates.example/a\"," + SIGNED),
            "not an https address" },
        ManifestRow { "space_in_url", manifest(VERSION + ",\"url\":\"https://updates.example/a b\"," + SIGNED),
            "not an https address" },
        ManifestRow { "signature_not_minisign", manifest(VERSION + "," + URL + ",\"signature\":\"abc\""),
            "signature is malformed" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
