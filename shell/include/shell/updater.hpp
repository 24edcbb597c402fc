#pragma once

// The self-update facility as the application sees it: an updater made from the compiled-in
// update settings, with three steps that each succeed or give one error.
//
// Thread-safety: every step blocks (network, disk), so it is called on the asynchronous
// runtime or on a thread of the application's own, never on the main thread. One updater is
// used by one thread at a time.

#include "shell/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace shell {

// What the feed offers: a version newer than the running one.
struct UpdateOffer {
    std::string version; // "0.1.37"
    std::string url; // the archive's https address
    std::string signature; // the archive's detached signature, as the feed gave it
    std::string notes;
};

// The download's progress, reported on the downloading thread.
struct DownloadProgress {
    // One call per chunk received: its length, and the archive's length when the server said.
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
    // One call once every byte arrived (before the signature is checked).
    std::function<void()> on_complete;
};

class Updater {
public:
    virtual ~Updater() = default;

    // Asks the feed. None when it offers nothing newer than the running version; an equal or
    // lower version is never offered. An offer's version is the one its signature names.
    virtual Result<std::optional<UpdateOffer>> check() = 0;

    // The offer's archive, downloaded and then verified against the compiled-in public key.
    // Bytes are returned only when the signature verified and names the offered version, newer
    // than the running one, for this system.
    virtual Result<Bytes> download(const UpdateOffer& offer, const DownloadProgress& progress) = 0;

    // Removes what an install that was cut short left beside the application's bundle (the
    // folders the install itself names, never anything else). Called once at start, before the
    // first check.
    virtual Result<void> remove_leftovers() = 0;

    // Replaces the application's bundle on disk with the archive's content. Only bytes that
    // this updater's last download verified are installed. The running process keeps running
    // the old code; a restart runs the new one.
    virtual Result<void> install(const Bytes& archive) = 0;
};

} // namespace shell
