#pragma once

// The pure steps of the shell's self-update facility: reading the feed's manifest, comparing
// versions, checking a minisign signature over downloaded bytes, and installing a verified
// archive over the application's install prefix. Nothing here touches the network; the
// transport hands its bytes to these functions.
//
// Threat: the feed, the archive and its signature all come from the network. Nothing is
// written to disk before `verify` has accepted the bytes, and the install refuses any archive
// entry that could write outside the new tree, so a hostile archive that somehow carries a
// valid signature still cannot reach beyond the prefix.
//
// Every function is synchronous and may be called from any thread; none keeps state between
// calls.

#include "velnor/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::update {

using velnor::Error;
using velnor::Result;
using ByteSpan = std::span<const std::uint8_t>;

// The feed's answer is a few hundred bytes; anything over this bound is refused unread.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

// The feed's description of the newest release.
struct Manifest {
    std::string version; // "0.1.37": numbers separated by dots
    std::string url; // the archive's address; always https
    std::string signature; // the archive's minisign signature file, as text
    std::string notes; // optional; empty when the feed gives none
};

// The manifest from the feed's JSON: an object with the string keys "version", "url" and
// "signature", and optionally "notes". Unknown keys are ignored. A missing or wrong-typed key,
// a malformed version, a URL that is not https, a signature text that does not parse, or a
// body over MAX_MANIFEST_BYTES is an error naming the problem.
Result<Manifest> parse_manifest(std::string_view json);

// Versions are one to eight dot-separated numbers, compared field by field as numbers; a
// missing field counts as zero ("1.2" equals "1.2.0"). A field has no leading zero ("0" alone
// is a field), so that one number has one spelling. Anything else is an error.
// compare_versions answers -1, 0 or 1 as a is lower, equal or higher than b.
Result<int> compare_versions(std::string_view a, std::string_view b);
// True only when `candidate` is strictly higher than `running`: an equal or lower version is
// never offered.
Result<bool> is_newer(std::string_view candidate, std::string_view running);

// Digits without a leading zero ("0" alone is one): the one spelling of a number.
bool is_plain_number(std::string_view text);

// A minisign public key: the key id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

// A parsed minisign signature file.
struct Signature {
    enum class Algorithm {
        Legacy, // "Ed": the signature is over the data itself
        Prehashed, // "ED": the signature is over BLAKE2b-512 of the data
    };
    Algorithm algorithm = Algorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature {}; // over signature || trusted_comment
};

// The key from its base64 line alone, or from a public key file (an "untrusted comment:" line,
// then the base64 line); LF or CRLF line ends. An empty text means no key is configured, and
// is an error saying updates are refused.
Result<PublicKey> parse_public_key(std::string_view text);

// A signature file: "untrusted comment: ..." line, the base64 signature line, "trusted
// comment: ..." line, the base64 global signature line; LF or CRLF line ends.
Result<Signature> parse_signature(std::string_view text);

enum class LegacySignatures { Accept, Refuse };

// Success only when the signature's key id is the key's, the signature over `data` (or over
// its BLAKE2b-512 hash for the prehashed form) is valid, and the global signature over the
// signature and trusted comment is valid too.
Result<void> verify(const PublicKey& key, const Signature& signature, ByteSpan data,
    LegacySignatures legacy = LegacySignatures::Accept);

// The three steps above from texts: the compiled-in key text and the signature file text.
Result<void> verify_text(std::string_view public_key_text, std::string_view signature_text, ByteSpan data);

// Success when the signature's key id is the key's and its trusted comment is the key holder's
// (the global signature). The signed data itself is not looked at, so a feed's claim about an
// archive can be judged before the archive is fetched.
Result<void> verify_comment(const PublicKey& key, const Signature& signature);

// What a release's signature says it is. The release step writes it as the signature's trusted
// comment in one fixed form, single spaces between four words:
//   PRODUCT VERSION TARGET MACHINE      e.g. "velnor-mail 0.1.37 linux x86_64"
// The global signature covers that comment, so whoever serves the feed cannot announce a signed
// archive as another version (to roll a copy back to an old release) or hand it to another
// system than the one it was built for.
struct Release {
    std::string product;
    std::string version;
    std::string target; // the operating system, as the feed's address names it: "linux"
    std::string machine; // the processor architecture, as uname names it: "x86_64"
};

// The release a trusted comment names, when it names exactly `expected`; otherwise an error
// saying what differs: a comment not of the form, another product, version, target or machine.
Result<Release> check_release_comment(std::string_view comment, const Release& expected);

// The largest unpacked size the install accepts by default.
inline constexpr std::uint64_t DEFAULT_MAX_INSTALL_BYTES = 1024ull * 1024 * 1024;

// Unpacks a tar archive (plain, gzip, bzip2, xz or zstd) into the existing empty folder
// `into`. Refused, with nothing left half-trusted (the caller removes `into` on error): entry
// names that are absolute or hold "..", symbolic links whose target is absolute or leaves the
// tree, hard links to anything but a regular file the archive itself wrote earlier, devices,
// pipes and sockets, and more than `max_total_bytes` of file contents. Permission bits are kept
// without set-user-id, set-group-id and sticky bits; owners are not.
Result<void> extract(ByteSpan archive, const std::filesystem::path& into, std::uint64_t max_total_bytes);

// Success when `tree`/`relative_path` is a regular file (not a link) that its owner may run.
Result<void> check_holds(const std::filesystem::path& tree, std::string_view relative_path);

// Replaces the folder `prefix` with the folder `new_tree`, which must sit beside it (same
// parent, so the same file system), so that an interruption leaves either the old or the new
// version whole. On success the old version is gone and `new_tree` no longer exists; on
// failure `prefix` still holds the old version and `new_tree` is left for the caller.
Result<void> swap_in(const std::filesystem::path& prefix, const std::filesystem::path& new_tree);

// The whole install of bytes that `verify` accepted: a fresh folder beside `prefix`, the
// archive extracted into it, the executable checked, then the swap. On any failure `prefix` is
// unchanged and the fresh folder removed.
Result<void> install_archive(ByteSpan verified_archive, const std::filesystem::path& prefix,
    std::string_view executable_relative_path, std::uint64_t max_total_bytes = DEFAULT_MAX_INSTALL_BYTES);

// Whether `name`, beside an install prefix named `prefix_name`, is exactly what an install of
// that prefix leaves there when it is cut short: its hidden update folder
// (".NAME.update-XXXXXX", six letters or digits) or its old tree ("NAME.old-PID-N", plain
// numbers).
bool is_leftover_name(std::string_view name, std::string_view prefix_name);

// Removes, beside `prefix`, the folders an interrupted install of it left (is_leftover_name).
// Only real folders are removed: a symbolic link or a file with such a name stays, and nothing
// is followed through a link, inside the folders either. Answers the names removed; an error
// when the prefix's folder cannot be read or a leftover could not be removed whole (the rest
// is still removed).
Result<std::vector<std::string>> remove_leftovers(const std::filesystem::path& prefix);

// The install prefix of a running executable: `executable` with `executable_relative_path`
// ("bin/velnor-mailweb") taken off its end. An error when the executable does not sit at that
// place under some folder, which is how a copy running outside an install is recognised.
Result<std::filesystem::path> install_prefix_of(
    const std::filesystem::path& executable, std::string_view executable_relative_path);

namespace detail {

    // The names an install gives its folders beside `prefix`: mkdtemp's pattern for the new
    // tree, and the name the old tree is moved aside to.
    std::string update_folder_pattern(const std::filesystem::path& prefix);
    std::filesystem::path old_tree(const std::filesystem::path& prefix, long pid, unsigned counter);

    // The system calls the swap makes, replaceable so tests can make one of them fail. Each
    // returns 0 or an errno value.
    struct SwapCalls {
        // renameat2(from, to, RENAME_EXCHANGE)
        std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
        // rename(from, to)
        std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    };
    SwapCalls system_swap_calls();
    Result<void> swap_in(
        const std::filesystem::path& prefix, const std::filesystem::path& new_tree, const SwapCalls& calls);

} // namespace detail

} // namespace shell::update
