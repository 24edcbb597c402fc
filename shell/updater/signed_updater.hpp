#pragma once

// The real self-update facility: the feed and the archive over the HTTPS transport, the
// archive checked against the compiled-in minisign key, and the install prefix replaced whole.
//
// On Linux the application's bundle is its install prefix, as `cmake --install` lays it out:
// PREFIX/bin/<executable> and PREFIX/share/applications/<identifier>.desktop. An update
// replaces that whole folder, so the updater refuses any prefix that holds more than such an
// install does (a shared prefix like /usr/local or ~/.local would take the user's other files
// with it), and any copy that does not run from an install at all. Of the replaced tree only
// what that rule names is removed; anything else that arrived meanwhile is kept aside, with a
// line on standard error that says where.
//
// An archive is installed only when its signature's trusted comment names it as this
// product's release of the version the feed offers, for this target and machine, and that
// version is newer than the running one (shell/update.hpp, Release).

#include "shell/updater.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell::updater {

// The archive may be at most this long, announced or received.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 256ull * 1024 * 1024;

struct Config {
    UpdaterSettings settings;
    std::string running_version;
    // The bundle identifier: the desktop entry is named after it.
    std::string identifier;
    // The running program, links resolved.
    std::filesystem::path executable;
    // None in release builds: the system's trust store alone.
    std::optional<std::filesystem::path> ca_file;
    // What "{{target}}" and "{{arch}}" in an endpoint become, and the target and machine a
    // release's signature must name.
    std::string target = "linux";
    std::string arch;
    std::uint64_t max_archive_bytes = MAX_ARCHIVE_BYTES;
    std::chrono::seconds connect_timeout { 15 };
    std::chrono::seconds feed_timeout { 60 };
    std::chrono::seconds archive_timeout { 30 * 60 };
};

// Where the running copy is installed.
struct Installation {
    std::filesystem::path prefix;
    std::string executable; // relative to the prefix: "bin/velnor-mailweb"
};

// The installation `executable` belongs to, or an error saying why it cannot be updated: it
// does not run from an install, or its prefix holds anything but the application's own files
// (shell::update::own_entries with `identifier`, and in bin/ the running program and
// `programs`). The install applies the same rule to the tree it puts in the prefix's place, so
// an update never leaves a prefix the next update would refuse.
Result<Installation> installation_of(
    const std::filesystem::path& executable, const std::string& identifier, const std::vector<std::string>& programs);

// The endpoint with every "{{target}}" and "{{arch}}" filled in.
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch);

// The key text the signature check reads. The compiled-in key is the Base64 text of a whole
// minisign public-key file (its comment line, then its key line); that file's text is
// returned. Any other text (a key line, a key file) is returned as it is.
std::string key_file_text(const std::string& pubkey);

// This machine's processor architecture as the system names it ("x86_64", "aarch64").
std::string machine();

// The updater, or an error when it cannot work at all: no signing key is configured (updates
// are then refused, never installed), the key does not parse, an endpoint is not https, or the
// running copy is not an installed one.
Result<std::shared_ptr<Updater>> make(Config config);

} // namespace shell::updater
