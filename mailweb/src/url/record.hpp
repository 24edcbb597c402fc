#pragma once

// The URL record and the basic URL parser of the WHATWG URL standard, without the state
// override that only its setters use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url::detail {

struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<int> port;
    // A URL has either an opaque path (mailto:, tel:) or a list of segments.
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The pathname: the opaque path, or "/" before each segment.
    std::string path_text() const;
    std::string serialise() const;
};

bool is_special_scheme(std::string_view scheme);
std::optional<int> default_port(std::string_view scheme);

// Parses `input` on its own (`base` null) or against `base`; none on failure.
std::optional<Record> parse(std::string_view input, const Record* base);

} // namespace url::detail
