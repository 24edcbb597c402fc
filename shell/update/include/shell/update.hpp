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
#include <optional>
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

// What an install of the application lays out in its prefix, as `cmake --install` does: in
// bin/ the programs named here; in share/applications the desktop entry named after
// `identifier` (which must be there); in share/icons/hicolor/SIZE/apps the icons named after it
// (.png, .svg); and the caches desktop tools write over those (mimeinfo.cache,
// icon-theme.cache). Anything else, links included, is another's. An update replaces the
// prefix whole, so one rule judges both the prefix before the swap and the tree that takes its
// place: a tree this rule refuses would make every later update impossible.
struct Layout {
    std::string identifier; // "io.velnor.mail"
    std::vector<std::string> programs; // "velnor-mailweb"
};

// The entries of `tree` the layout names as the application's, relative to it, each folder
// before what it holds. An error when anything else is there ("holds more than the
// application (PATH)"), when the desktop entry is missing, or when a folder cannot be read.
Result<std::vector<std::string>> own_entries(const std::filesystem::path& tree, const Layout& layout);

// What a successful install leaves to say.
struct Installed {
    // Set when the replaced version held entries the layout does not name (they arrived while
    // the update was unpacked): the old tree was kept whole there, never deleted.
    std::optional<std::filesystem::path> old_version_kept_at;
};

// The whole install of bytes that `verify` accepted: an update folder beside `prefix` (marked
// first, see UPDATE_MARKER), the archive extracted into it with every write checked and
// flushed, the executable and the layout checked on the new tree, the prefix checked against
// the layout again, then the swap. Of the old tree only the entries the layout named are
// removed. On any failure `prefix` is unchanged and nothing is left beside it; the error says
// why ("not enough space" when that is the cause).
Result<Installed> install_archive(ByteSpan verified_archive, const std::filesystem::path& prefix,
    std::string_view executable_relative_path, const Layout& layout,
    std::uint64_t max_total_bytes = DEFAULT_MAX_INSTALL_BYTES);

// An update folder holds this file, written before anything else, with this text. A folder
// beside the prefix whose name only looks like an update folder's is not ours without it.
inline constexpr std::string_view UPDATE_MARKER = "velnor-update-folder";
inline constexpr std::string_view UPDATE_MARKER_TEXT
    = "This folder holds an update of the application while it is installed; it is removed when done.\n";

// Whether `name`, beside an install prefix named `prefix_name`, is the name an install gives
// its update folder: ".NAME.update-XXXXXX", six letters or digits. The name alone does not
// make a folder ours; the marker does.
bool is_leftover_name(std::string_view name, std::string_view prefix_name);

// Puts back the old tree a fallback swap left in its update folder when it was cut short
// between its two renames, so that `prefix` is missing. Answers whether it did; nothing is
// done while `prefix` exists. An error when `prefix` is missing and no single marked update
// folder holds an old tree to put back.
Result<bool> restore_interrupted_swap(const std::filesystem::path& prefix);

// First restores an interrupted swap (above), then removes, beside `prefix`, the update
// folders an interrupted install of it left: real folders with our name that hold the marker.
// A symbolic link, a file, or a folder without the marker stays, and nothing is followed
// through a link, inside the folders either. Answers the names removed; an error when the
// prefix is missing, its folder cannot be read, or a leftover could not be removed whole (the
// rest is still removed).
Result<std::vector<std::string>> remove_leftovers(const std::filesystem::path& prefix);

// The version a built program carries, read from its bytes: the text "PRODUCT release
// VERSION" that the build writes into it, ended by a NUL (one or more copies of the same
// text). An error when there is none, the copies differ, or the version is malformed.
Result<std::string> read_release_stamp(ByteSpan program, std::string_view product);

// The install prefix of a running executable: `executable` with `executable_relative_path`
// ("bin/velnor-mailweb") taken off its end. An error when the executable does not sit at that
// place under some folder, which is how a copy running outside an install is recognised.
Result<std::filesystem::path> install_prefix_of(
    const std::filesystem::path& executable, std::string_view executable_relative_path);

namespace detail {

    // mkdtemp's pattern for the update folder beside `prefix`, and the name an old tree that
    // holds another's files is kept under.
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

    // Replaces the folder `prefix` with the tree `work`/new, where `work` is an update folder
    // beside it (same parent, so the same file system), so that an interruption leaves either
    // the old or the new version whole. Answers where the old version now is, inside `work`. On
    // failure `prefix` holds the old version again or, when even that failed, the error says
    // where it is.
    Result<std::filesystem::path> swap_in(
        const std::filesystem::path& prefix, const std::filesystem::path& work, const SwapCalls& calls);

    // install_archive with the swap's calls given, and `unpacked_hook` run once the new tree is
    // unpacked and checked, just before the prefix is judged the last time.
    Result<Installed> install_archive(ByteSpan verified_archive, const std::filesystem::path& prefix,
        std::string_view executable_relative_path, const Layout& layout, std::uint64_t max_total_bytes,
        const SwapCalls& calls, const std::function<void()>& unpacked_hook);

} // namespace detail

} // namespace shell::update
