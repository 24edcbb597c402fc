#pragma once

// The host parser of the WHATWG URL standard ("host parsing").

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The serialised host for `input` (a domain, "[v6]", dotted IPv4 or an opaque host), or none
// when it is no valid host. Opaque hosts are those of schemes the standard does not know.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

} // namespace url::detail
