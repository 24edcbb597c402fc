// The feed's manifest and the version comparison. The manifest comes from the network, so it
// is bounded before it is parsed and every field is checked for its type and shape.

#include "shell/update.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace shell::update {

namespace {

    // Checks an update feed's manifest and orders version strings. parse_version turns text such
    // as "1.10.2" into a list of unsigned fields, and it is what compare_versions, is_newer and
    // parse_manifest rely on for version syntax. parse_manifest parses the JSON, copies four
    // string members, and then checks the version, the url with is_https_url and the signature
    // text with parse_signature. Every function reports trouble through Result, and the first
    // failing check decides the message.
    constexpr std::size_t MAX_VERSION_FIELDS = 8;
    // Nine digits always fit an unsigned 32-bit number, so no field can overflow.
    constexpr std::size_t MAX_FIELD_DIGITS = 9;

    // Splits at each dot and reads every field as a decimal number; a field that is empty, has a
    // leading zero or a non-digit, or is longer than nine characters refuses the whole text.
    // Example: "1.10" gives [1, 10], while "1." ends in an empty field and "01.2" has a leading
    // zero, so both are refused.
    Result<std::vector<std::uint32_t>> parse_version(std::string_view text)
    {
        if (text.empty())
            return Error { "the version is empty" };
        std::vector<std::uint32_t> fields;
        std::size_t start = 0;
        while (true) {
            const auto dot = text.find('.', start);
            // When no dot is left, npos as the length takes the rest of the text, so the last
            // field needs no special case.
            const auto field = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (field.size() > MAX_FIELD_DIGITS || !is_plain_number(field)) {
                // The feed's text goes into a standard-error line: a line feed or escape in it
                // must not forge lines or drive the terminal.
                std::string shown(text.substr(0, 64));
                // Bytes below space become '?', and the next line does the same for DEL; only the
                // first 64 characters are shown.
                std::replace_if(
                    shown.begin(), shown.end(), [](char c) { return c >= 0 && c < ' '; }, '?');
                std::replace(shown.begin(), shown.end(), '\x7f', '?');
                return Error { "the version \"" + shown + "\" is not dot-separated numbers without leading zeros" };
            }
            std::uint32_t value = 0;
            // With at most nine digits the largest value is 999999999, below the 32-bit limit of
            // 4294967295.
            for (char c : field)
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
            fields.push_back(value);
            // The check follows the push, so a ninth field is read and then refused.
            if (fields.size() > MAX_VERSION_FIELDS)
                return Error { "the version has more than 8 fields" };
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        return fields;
    }

    bool is_https_url(std::string_view url)
    {
        constexpr std::string_view scheme = "https://";
        // A text no longer than the scheme has no room for a host.
        if (url.size() <= scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
                return false;
        }
        // Spaces and control characters have no place in an address; refusing them keeps the
        // transport from being handed something it would read differently.
        if (std::any_of(
                url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
            return false;
        const auto host_end = url.find_first_of("/?#", scheme.size());
        const auto authority = url.substr(scheme.size(), host_end - scheme.size());
        // An '@' marks user information before the host, so such an address is refused.
        return !authority.empty() && authority.find('@') == std::string_view::npos;
    }

} // namespace

// Digits only, non-empty, and no leading zero except in "0" itself: "0" and "10" pass, "00" and
// "07" fail.
bool is_plain_number(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns -1, 0 or 1. The shorter list is padded with zeros, so "1.2" equals "1.2.0". Fields
// compare as numbers, so "1.10" comes after "1.9" (10 > 9 gives 1).
Result<int> compare_versions(std::string_view a, std::string_view b)
{
    auto left = parse_version(a);
    if (!left)
        return left.error();
    auto right = parse_version(b);
    if (!right)
        return right.error();
    const auto count = std::max(left->size(), right->size());
    left->resize(count, 0);
    right->resize(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if ((*left)[i] != (*right)[i])
            return (*left)[i] < (*right)[i] ? -1 : 1;
    }
    return 0;
}

// True only when the candidate is strictly later; equal versions give false, and either version
// failing to parse gives its error.
Result<bool> is_newer(std::string_view candidate, std::string_view running)
{
    auto order = compare_versions(candidate, running);
    if (!order)
        return order.error();
    return *order > 0;
}

Result<Manifest> parse_manifest(std::string_view json)
{
    // The size is checked before parsing, so an oversized body never reaches the JSON parser.
    if (json.size() > MAX_MANIFEST_BYTES)
        return Error { "the update manifest is larger than 64 KiB" };
    // With exceptions off, nlohmann::json returns a discarded value for malformed input instead of
    // throwing, and the next check reads that.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded())
        return Error { "the update manifest is not JSON" };
    if (!document.is_object())
        return Error { "the update manifest is not a JSON object" };

    Manifest manifest;
    // Copies one string member into the given field. An absent optional key leaves the field as it
    // was; an absent required key, or a value that is not a string, is an error.
    const auto read = [&](const char* key, std::string& into, bool required) -> Result<void> {
        const auto found = document.find(key);
        if (found == document.end()) {
            if (required)
                return Error { std::string("the update manifest has no \"") + key + "\"" };
            return {};
        }
        if (!found->is_string())
            return Error { std::string("the update manifest's \"") + key + "\" is not a string" };
        into = found->get<std::string>();
        return {};
    };
    // The keys are read in this order and reading stops at the first failure, so a manifest
    // lacking several keys reports "version" first.
    for (auto [key, into, required] :
        { std::tuple { "version", &manifest.version, true }, std::tuple { "url", &manifest.url, true },
            std::tuple { "signature", &manifest.signature, true }, std::tuple { "notes", &manifest.notes, false } }) {
        if (auto done = read(key, *into, required); !done)
            return done.error();
    }

    if (auto version = parse_version(manifest.version); !version)
        return Error { "the update manifest's version is malformed: " + version.error().message };
    if (!is_https_url(manifest.url))
        return Error { "the update manifest's url is not an https address" };
    // The signature text is parsed only to check its form; the manifest keeps the text, and no key
    // is checked here.
    if (auto signature = parse_signature(manifest.signature); !signature)
        return Error { "the update manifest's signature is malformed: " + signature.error().message };
    return manifest;
}

} // namespace shell::update
