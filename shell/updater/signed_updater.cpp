/*
 * Builds and runs the signed self-update of an installed copy: read a manifest feed, fetch the
 * archive, check its minisign signature and signed release comment, then swap the install. make()
 * validates the configuration, undoes an interrupted swap and checks the install before any
 * SignedUpdater exists. check(), download() and install() are meant to be called in that order.
 * download() stores the signature text it verified in m_verified, and install() refuses any bytes
 * that do not verify against that stored text. installation_of() is called both at construction
 * and again before installing, so a changed install folder stops the update.
 */
#include "signed_updater.hpp"

#include "fetch.hpp"
#include "shell/install.hpp"
#include "shell/update.hpp"

#include <sodium.h>
#include <sys/utsname.h>

#include <cstdio>
#include <system_error>

namespace shell::updater {

namespace {

    namespace fs = std::filesystem;

    std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

    // m_verified holds the signature text of the last archive that passed download(); it is
    // cleared at the start of each download and after a successful install.
    class SignedUpdater final : public Updater {
    public:
        explicit SignedUpdater(Config config)
            : m_config(std::move(config))
        {
        }

        Result<std::optional<UpdateOffer>> check() override
        {
            // Returned only when no endpoint gave a usable manifest; otherwise it holds the
            // failure of the last endpoint tried.
            Error last { "no update endpoint is configured" };
            // Endpoints are tried in order, and an unreadable or invalid feed moves on to the next
            // one. A version that cannot be compared, or a signature that fails, ends the check at
            // once without trying the rest.
            for (const auto& endpoint : m_config.settings.endpoints) {
                auto body = fetch::get(fetch::Request {
                    fill_endpoint(endpoint, m_config.target, m_config.arch),
                    update::MAX_MANIFEST_BYTES,
                    m_config.connect_timeout,
                    m_config.feed_timeout,
                    m_config.ca_file,
                    {},
                    {},
                });
                if (!body) {
                    last = Error { "the update feed could not be read: " + body.error().message };
                    continue;
                }
                auto manifest = update::parse_manifest(
                    std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
                if (!manifest) {
                    last = Error { "the update feed's answer is not valid: " + manifest.error().message };
                    continue;
                }
                auto newer = update::is_newer(manifest->version, m_config.running_version);
                if (!newer)
                    return Error { "the update feed's version cannot be compared: " + newer.error().message };
                // Not newer than the running version: success with no offer.
                if (!*newer)
                    return std::optional<UpdateOffer> {};
                // The feed's word for the version is taken only when the signature says the same,
                // so the archive is not even fetched for a version it was not signed as.
                auto signed_version = signed_release(manifest->signature, nullptr, manifest->version);
                if (!signed_version)
                    return signed_version.error();
                // The offered version is the one read from the signed comment, not the feed's own
                // field.
                return std::optional<UpdateOffer> { UpdateOffer {
                    *signed_version, manifest->url, manifest->signature, manifest->notes } };
            }
            return last;
        }

        Result<Bytes> download(const UpdateOffer& offer, const DownloadProgress& progress) override
        {
            // Cleared first so that a failed download leaves nothing that install() would accept.
            m_verified.reset();
            auto archive = fetch::get(fetch::Request {
                offer.url,
                m_config.max_archive_bytes,
                m_config.connect_timeout,
                m_config.archive_timeout,
                m_config.ca_file,
                progress.on_chunk,
                progress.on_complete,
            });
            if (!archive)
                return Error { "the update could not be downloaded: " + archive.error().message };
            // The offer is judged again, whoever made it: these are the bytes that get installed.
            if (auto verified = signed_release(offer.signature, &*archive, offer.version); !verified)
                return verified.error();
            // Only the signature text is kept, not the bytes; install() checks the bytes it is
            // given against this text.
            m_verified = offer.signature;
            return archive;
        }

        Result<void> remove_leftovers() override
        {
            auto installation = installation_of(m_config.executable, m_config.identifier, m_config.settings.programs);
            if (!installation)
                return installation.error();
            std::error_code error;
            // The prefix is resolved to its canonical form before leftovers are removed under it.
            const auto prefix = std::filesystem::canonical(installation->prefix, error);
            if (error)
                return Error { "the install prefix cannot be found: " + error.message() };
            if (auto removed = update::remove_leftovers(prefix); !removed)
                return removed.error();
            return {};
        }

        Result<void> install(const Bytes& archive) override
        {
            // Whatever the caller hands in, only bytes that carry the signature this updater
            // last verified are written anywhere.
            if (!m_verified)
                return Error { "no verified update is waiting to be installed" };
            // The archive is verified once more with the configured key, so bytes changed after
            // download() are refused here.
            if (auto verified = update::verify_text(m_config.settings.pubkey, *m_verified, archive); !verified)
                return Error { "the update's signature does not verify: " + verified.error().message };
            // The install folder is looked at again: it may have changed since the updater was made.
            auto installation = installation_of(m_config.executable, m_config.identifier, m_config.settings.programs);
            if (!installation)
                return installation.error();
            auto installed = update::install_archive(archive, installation->prefix, installation->executable, layout());
            if (!installed)
                return Error { "the update could not be installed: " + installed.error().message };
            if (installed->old_version_kept_at)
                std::fprintf(stderr,
                    "The update is installed; the previous version held files it did not put there, so it was "
                    "kept at %s\n",
                    installed->old_version_kept_at->c_str());
            // Cleared only on success; after a failed install the same verified archive can be
            // installed again.
            m_verified.reset();
            return {};
        }

    private:
        // The same program list that installation_of checks: the configured programs plus the
        // running executable's file name.
        update::Layout layout() const
        {
            auto programs = m_config.settings.programs;
            programs.push_back(m_config.executable.filename().string());
            return { m_config.identifier, programs };
        }

        // The version `signature_text` signs `version` as, when the signature is by the configured
        // key (over `data` too, when given) and names this product, that version, and this target
        // and machine, and the version is newer than the running one; otherwise why not.
        Result<std::string> signed_release(
            const std::string& signature_text, const Bytes* data, const std::string& version) const
        {
            const auto fail
                = [](const std::string& why) { return Error { "the update's signature does not verify: " + why }; };
            auto key = update::parse_public_key(m_config.settings.pubkey);
            if (!key)
                return fail(key.error().message);
            auto signature = update::parse_signature(signature_text);
            if (!signature)
                return fail("the update's signature is malformed: " + signature.error().message);
            if (auto verified
                = data ? update::verify(*key, *signature, *data) : update::verify_comment(*key, *signature);
                !verified)
                return fail(verified.error().message);
            auto release = update::check_release_comment(signature->trusted_comment,
                { m_config.settings.release_name, version, m_config.target, m_config.arch });
            if (!release)
                return Error { "the update is not a release for this copy: " + release.error().message };
            auto newer = update::is_newer(release->version, m_config.running_version);
            // A version that cannot be compared is refused with the same text as one that is not
            // newer.
            if (!newer || !*newer)
                return Error { "the update is not a release for this copy: it is signed as version " + release->version
                    + ", which is not newer than the running " + m_config.running_version };
            return release->version;
        }

        Config m_config;
        std::optional<std::string> m_verified;
    };

} // namespace

Result<Installation> installation_of(
    const fs::path& executable, const std::string& identifier, const std::vector<std::string>& programs_in)
{
    // Fails when the executable does not sit inside an install prefix for this identifier.
    const auto found = shell::install::prefix_of(executable, identifier);
    if (!found)
        return Error { "this copy does not run from an install (" + quoted(executable)
            + "), so it cannot update itself" };
    const fs::path& prefix = *found;

    // The running program is the application's by being the one that runs.
    const auto running = executable.filename().string();
    auto programs = programs_in;
    programs.push_back(running);
    if (auto ours = update::own_entries(prefix, { identifier, programs }); !ours)
        return Error { "the install folder " + ours.error().message
            + ", so replacing it would take other files with it" };
    // The executable is given relative to the prefix, for example "bin/mailer" for a running
    // program named mailer.
    return Installation { prefix, "bin/" + running };
}

std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch)
{
    const std::pair<std::string, const std::string&> fields[] = { { "{{target}}", target }, { "{{arch}}", arch } };
    for (const auto& [name, value] : fields) {
        // The search restarts after the inserted value, so a value that itself contains a
        // placeholder is not expanded again; "feed/{{target}}-{{arch}}" with linux and x86_64
        // becomes "feed/linux-x86_64".
        for (std::size_t at = 0; (at = endpoint.find(name, at)) != std::string::npos; at += value.size())
            endpoint.replace(at, name.size(), value);
    }
    return endpoint;
}

std::string key_file_text(const std::string& pubkey)
{
    // A key file is a few hundred bytes; anything longer is not one and goes through unchanged.
    constexpr std::size_t MAX_FILE = 1024;
    // The bound is the base64 length of a 1024-byte file: 1024 * 4 / 3 + 4 = 1369 characters;
    // empty or longer text is returned unchanged.
    if (pubkey.empty() || pubkey.size() > MAX_FILE * 4 / 3 + 4)
        return pubkey;
    std::string decoded(MAX_FILE, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Line breaks and spaces are skipped while decoding; text that does not decode all the way to
    // its end is kept as given.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), pubkey.data(),
            pubkey.size(), "\r\n ", &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != pubkey.data() + pubkey.size())
        return pubkey;
    decoded.resize(length);
    // A bare key line may decode as base64 too, but its bytes do not start with the key-file
    // comment, so it is kept as given.
    if (!decoded.starts_with("untrusted comment: "))
        return pubkey;
    return decoded;
}

std::string machine()
{
    utsname names {};
    // If uname fails the machine is "unknown", which then fills the {{arch}} field of the
    // endpoints.
    if (uname(&names) != 0)
        return "unknown";
    return names.machine;
}

Result<std::shared_ptr<Updater>> make(Config config)
{
    // A base64-wrapped key file is unwrapped before parsing, so both the bare key and the file
    // form are accepted.
    config.settings.pubkey = key_file_text(config.settings.pubkey);
    if (auto key = update::parse_public_key(config.settings.pubkey); !key)
        return key.error();
    if (config.settings.endpoints.empty())
        return Error { "no update endpoint is configured" };
    // Every endpoint must be https here, so a bad entry fails at setup instead of in the middle of
    // a check.
    for (const auto& endpoint : config.settings.endpoints) {
        if (!fetch::is_https(endpoint))
            return Error { "the update endpoint is not an https address: " + endpoint };
    }
    if (config.arch.empty())
        config.arch = machine();
    // A fallback swap cut short leaves no prefix at all: its old tree goes back before the
    // prefix is looked at, and before anything else the updater does.
    if (config.executable.parent_path().filename() == "bin") {
        if (auto restored = update::restore_interrupted_swap(config.executable.parent_path().parent_path()); !restored)
            return restored.error();
    }
    // No updater is made for a copy outside an install or in a prefix that holds entries that are
    // not its own.
    if (auto installation = installation_of(config.executable, config.identifier, config.settings.programs);
        !installation)
        return installation.error();
    return std::shared_ptr<Updater>(std::make_shared<SignedUpdater>(std::move(config)));
}

} // namespace shell::updater
