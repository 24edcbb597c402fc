#include "signed_updater.hpp"

#include "fetch.hpp"
#include "shell/update.hpp"

#include <sodium.h>
#include <sys/utsname.h>

#include <set>
#include <system_error>

namespace shell::updater {

namespace {

    // What an install of the application lays out at the top of its prefix and under share/.
    const std::set<std::string> PREFIX_ENTRIES { "bin", "share" };
    const std::set<std::string> SHARE_ENTRIES { "applications", "icons" };
    const std::set<std::string> ICON_THEMES { "hicolor" };
    // Programs of the application in bin/ (the release and test builds of one install).
    constexpr std::size_t MAX_PROGRAMS = 4;

    std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

    // The names in `folder`, or none when it cannot be read.
    std::optional<std::vector<std::filesystem::directory_entry>> entries(const std::filesystem::path& folder)
    {
        std::error_code error;
        std::vector<std::filesystem::directory_entry> found;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            found.push_back(*it);
        if (error)
            return std::nullopt;
        return found;
    }

    Result<void> only(const std::filesystem::path& folder, const std::set<std::string>& allowed)
    {
        auto found = entries(folder);
        if (!found)
            return Error { "the folder " + quoted(folder) + " cannot be read" };
        for (const auto& entry : *found) {
            if (!allowed.contains(entry.path().filename().string()))
                return Error { "the install folder holds more than the application (" + quoted(entry.path())
                    + "), so replacing it would take other files with it" };
        }
        return {};
    }

    class SignedUpdater final : public Updater {
    public:
        explicit SignedUpdater(Config config)
            : m_config(std::move(config))
        {
        }

        Result<std::optional<UpdateOffer>> check() override
        {
            Error last { "no update endpoint is configured" };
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
                if (!*newer)
                    return std::optional<UpdateOffer> {};
                return std::optional<UpdateOffer> { UpdateOffer {
                    manifest->version, manifest->url, manifest->signature, manifest->notes } };
            }
            return last;
        }

        Result<Bytes> download(const UpdateOffer& offer, const DownloadProgress& progress) override
        {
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
            if (auto verified = update::verify_text(m_config.settings.pubkey, offer.signature, *archive); !verified)
                return Error { "the update's signature does not verify: " + verified.error().message };
            m_verified = offer.signature;
            return archive;
        }

        Result<void> install(const Bytes& archive) override
        {
            // Whatever the caller hands in, only bytes that carry the signature this updater
            // last verified are written anywhere.
            if (!m_verified)
                return Error { "no verified update is waiting to be installed" };
            if (auto verified = update::verify_text(m_config.settings.pubkey, *m_verified, archive); !verified)
                return Error { "the update's signature does not verify: " + verified.error().message };
            // The install folder is looked at again: it may have changed since the updater was made.
            auto installation = installation_of(m_config.executable, m_config.identifier);
            if (!installation)
                return installation.error();
            if (auto installed = update::install_archive(archive, installation->prefix, installation->executable);
                !installed)
                return Error { "the update could not be installed: " + installed.error().message };
            m_verified.reset();
            return {};
        }

    private:
        Config m_config;
        std::optional<std::string> m_verified;
    };

} // namespace

Result<Installation> installation_of(const std::filesystem::path& executable, const std::string& identifier)
{
    const auto folder = executable.parent_path();
    const auto prefix = folder.parent_path();
    std::error_code error;
    if (folder.filename() != "bin" || prefix.empty()
        || !std::filesystem::is_regular_file(prefix / "share" / "applications" / (identifier + ".desktop"), error))
        return Error { "this copy does not run from an install (" + quoted(executable)
            + "), so it cannot update itself" };
    if (auto top = only(prefix, PREFIX_ENTRIES); !top)
        return top.error();
    if (auto share = only(prefix / "share", SHARE_ENTRIES); !share)
        return share.error();
    if (auto desktop = only(prefix / "share" / "applications", { identifier + ".desktop" }); !desktop)
        return desktop.error();
    if (std::filesystem::exists(prefix / "share" / "icons", error)) {
        if (auto icons = only(prefix / "share" / "icons", ICON_THEMES); !icons)
            return icons.error();
    }
    auto programs = entries(folder);
    if (!programs)
        return Error { "the folder " + quoted(folder) + " cannot be read" };
    for (const auto& program : *programs) {
        if (!program.is_regular_file(error) || programs->size() > MAX_PROGRAMS)
            return Error { "the install folder holds more than the application (" + quoted(program.path())
                + "), so replacing it would take other files with it" };
    }
    return Installation { prefix, "bin/" + executable.filename().string() };
}

std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch)
{
    const std::pair<std::string, const std::string&> fields[] = { { "{{target}}", target }, { "{{arch}}", arch } };
    for (const auto& [name, value] : fields) {
        for (std::size_t at = 0; (at = endpoint.find(name, at)) != std::string::npos; at += value.size())
            endpoint.replace(at, name.size(), value);
    }
    return endpoint;
}

std::string key_file_text(const std::string& pubkey)
{
    // A key file is a few hundred bytes; anything longer is not one and goes through unchanged.
    constexpr std::size_t MAX_FILE = 1024;
    if (pubkey.empty() || pubkey.size() > MAX_FILE * 4 / 3 + 4)
        return pubkey;
    std::string decoded(MAX_FILE, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), pubkey.data(),
            pubkey.size(), "\r\n ", &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != pubkey.data() + pubkey.size())
        return pubkey;
    decoded.resize(length);
    if (!decoded.starts_with("untrusted comment: "))
        return pubkey;
    return decoded;
}

std::string machine()
{
    utsname names {};
    if (uname(&names) != 0)
        return "unknown";
    return names.machine;
}

Result<std::shared_ptr<Updater>> make(Config config)
{
    config.settings.pubkey = key_file_text(config.settings.pubkey);
    if (auto key = update::parse_public_key(config.settings.pubkey); !key)
        return key.error();
    if (config.settings.endpoints.empty())
        return Error { "no update endpoint is configured" };
    for (const auto& endpoint : config.settings.endpoints) {
        if (!fetch::is_https(endpoint))
            return Error { "the update endpoint is not an https address: " + endpoint };
    }
    if (config.arch.empty())
        config.arch = machine();
    if (auto installation = installation_of(config.executable, config.identifier); !installation)
        return installation.error();
    return std::shared_ptr<Updater>(std::make_shared<SignedUpdater>(std::move(config)));
}

} // namespace shell::updater
