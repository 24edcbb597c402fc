#pragma once

// The update facility's transport: one HTTPS GET into memory.
//
// Threat: the feed and the archive come from the network, and whoever sits on the path may
// answer. Only https is spoken, for the first request and for every redirect; the peer's
// certificate must chain to the system's trust store (or, in the end-to-end build only, to the
// one test authority that build names) and match the host; and the body is bounded, by the
// announced length before any byte is kept and by the bytes received while they arrive, so a
// hostile server can neither downgrade the connection nor fill the memory.

#include "velnor/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::fetch {

using velnor::Error;
using velnor::Result;
using Bytes = std::vector<std::uint8_t>;

struct Request {
    std::string url;
    // The body may be at most this long; a longer announced or received body fails.
    std::uint64_t max_bytes = 0;
    std::chrono::seconds connect_timeout { 15 };
    std::chrono::seconds total_timeout { 60 };
    // None: the system's trust store alone.
    std::optional<std::filesystem::path> ca_file;
    // Called for each chunk received, with its length and the body's announced length when the
    // server gave one.
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
    // Called once when the whole body arrived, before the answer is returned.
    std::function<void()> on_complete;
};

// True for an absolute "https://" URL (the scheme in any case).
bool is_https(std::string_view url);

// The body of a successful (2xx) answer. Anything else is an error whose text says what went
// wrong: a URL or redirect that is not https, a certificate that does not verify, a time-out,
// a body over the limit, a truncated body, or the server's status.
Result<Bytes> get(const Request& request);

} // namespace shell::fetch
