// The real updater's own rules: which running copies may replace their install folder, how
// the endpoint is filled in, and which signed archives a feed may offer.

#include "signed_updater.hpp"

#include "shell/update.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <httplib.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Tests the real updater's parts: installation_of against install folders built in scratch
// folders, fill_endpoint and machine, key_file_text, and make, check, download and install against
// a loopback HTTPS feed. The feed fixture lays out an install, signs an archive from the test
// corpus with a key generated per test, and serves a manifest that offers it; each case changes
// the manifest, the archive or the signed comment and reads the error the updater gives.
// Signatures are made with libsodium in minisign's prehashed layout, so the updater parses what
// the signing tool writes. ID is the bundle identifier the desktop entry and icons are named
// after.
const std::string ID = "io.velnor.mail";

// Creates missing parent folders, then writes a one-byte file, replacing any file already there.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// An install as `cmake --install` lays it out.
void lay_out(const fs::path& prefix)
{
    touch(prefix / "bin" / "velnor-mailweb");
    touch(prefix / "share" / "applications" / (ID + ".desktop"));
    // The icon is optional to installation_of, as the "no icons" case shows; the program and the
    // desktop entry are what make a folder an install.
    touch(prefix / "share" / "icons" / "hicolor" / "32x32" / "apps" / (ID + ".png"));
}

} // namespace

// Each case alters a fresh install laid out by lay_out and names the executable to judge; an
// accepted case must give back the same prefix and the executable relative to it.
TEST(UpdaterInstallation, OnlyACopyRunningFromItsOwnInstallMayReplaceIt)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& prefix)> change;
        std::string executable; // relative to the prefix
        std::string error; // empty: accepted; else the error begins with this
    };
    // Errors are matched by their opening only, so the text after these beginnings may add detail.
    const std::string NOT_INSTALLED = "this copy does not run from an install";
    const std::string SHARED = "the install folder holds more than the application";
    const Case cases[] = {
        // ours
        { "an install", [](auto&) {}, "bin/velnor-mailweb", "" },
        { "release and test programs side by side", [](auto& p) { touch(p / "bin" / "velnor-mailweb-e2e"); },
            "bin/velnor-mailweb-e2e", "" },
        { "no icons", [](auto& p) { fs::remove_all(p / "share" / "icons"); }, "bin/velnor-mailweb", "" },
        { "plus the desktop tools' caches",
            [](auto& p) {
                // These two caches are accepted beside the application's own files.
                touch(p / "share" / "applications" / "mimeinfo.cache");
                touch(p / "share" / "icons" / "hicolor" / "icon-theme.cache");
            },
            "bin/velnor-mailweb", "" },
        { "a scalable icon",
            [](auto& p) { touch(p / "share" / "icons" / "hicolor" / "scalable" / "apps" / (ID + ".svg")); },
            "bin/velnor-mailweb", "" },
        // not an install
        { "a build tree", [](auto& p) { touch(p / "build" / "velnor-mailweb"); }, "build/velnor-mailweb",
            NOT_INSTALLED },
        { "no desktop entry", [](auto& p) { fs::remove(p / "share" / "applications" / (ID + ".desktop")); },
            "bin/velnor-mailweb", NOT_INSTALLED },
        // another's files
        { "a foreign program", [](auto& p) { touch(p / "bin" / "mytool"); }, "bin/velnor-mailweb", SHARED },
        { "a foreign icon", [](auto& p) { touch(p / "share" / "icons" / "hicolor" / "48x48" / "apps" / "other.png"); },
            "bin/velnor-mailweb", SHARED },
        { "an icon of another kind",
            [](auto& p) { touch(p / "share" / "icons" / "hicolor" / "32x32" / "mimetypes" / (ID + ".png")); },
            "bin/velnor-mailweb", SHARED },
        { "a link named like our program",
            [](auto& p) { fs::create_symlink("/bin/sh", p / "bin" / "velnor-mailweb-e2e"); }, "bin/velnor-mailweb",
            SHARED },
        { "another list in applications", [](auto& p) { touch(p / "share" / "applications" / "mimeapps.list"); },
            "bin/velnor-mailweb", SHARED },
        { "a shared prefix: other top folders", [](auto& p) { fs::create_directories(p / "lib"); },
            "bin/velnor-mailweb", SHARED },
        { "a shared prefix: other data", [](auto& p) { fs::create_directories(p / "share" / "fonts"); },
            "bin/velnor-mailweb", SHARED },
        { "another application's entry", [](auto& p) { touch(p / "share" / "applications" / "other.desktop"); },
            "bin/velnor-mailweb", SHARED },
        { "another icon theme", [](auto& p) { fs::create_directories(p / "share" / "icons" / "Adwaita"); },
            "bin/velnor-mailweb", SHARED },
        { "a folder in bin", [](auto& p) { fs::create_directories(p / "bin" / "tools"); }, "bin/velnor-mailweb",
            SHARED },
        { "many programs in bin",
            [](auto& p) {
                // Four extra plain files, none of them the running program or listed in programs,
                // so the prefix counts as shared.
                for (const char* name : { "a", "b", "c", "d" })
                    touch(p / "bin" / name);
            },
            "bin/velnor-mailweb", SHARED },
    };
    for (const auto& c : cases) {
        // A new scratch folder per case, so no case sees another's changes.
        velnor::testing::ScratchFolder dir("velnor-updater");
        const auto prefix = dir.path() / "velnor";
        lay_out(prefix);
        c.change(prefix);
        // programs names velnor-mailweb, so in the e2e case both that program and the running e2e
        // one are the application's own.
        auto found = shell::updater::installation_of(prefix / c.executable, ID, { "velnor-mailweb" });
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.name << ": " << found.error().message;
            EXPECT_EQ(found->prefix, prefix) << c.name;
            EXPECT_EQ(found->executable, c.executable) << c.name;
        } else {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error().message.substr(0, c.error.size()), c.error)
                << c.name << ": " << found.error().message;
        }
    }
}

TEST(UpdaterEndpoint, TargetAndArchitectureAreFilledIn)
{
    // Each placeholder is replaced once and the replacement is not scanned again: an arch of
    // "{{target}}" stays literal instead of becoming "linux".
    EXPECT_EQ(shell::updater::fill_endpoint(
                  "https://velnor.example/api/desktop/mail/update/{{target}}-{{arch}}", "linux", "x86_64"),
        "https://velnor.example/api/desktop/mail/update/linux-x86_64");
    EXPECT_EQ(shell::updater::fill_endpoint("https://h/{{arch}}/{{arch}}", "linux", "{{target}}"),
        "https://h/{{target}}/{{target}}");
    // Only non-empty is checked, since the name depends on the machine running the test.
    EXPECT_FALSE(shell::updater::machine().empty());
}

// ---- the updater against a loopback feed, with the test corpus's archive signed here ---------

namespace {

// The corpus folder holding the archive, the signatures and the key made with the signing tool.
const fs::path SIGNED = fs::path(VELNOR_CORPUS_DIR) / "minisign" / "generated";

std::string slurp(const fs::path& path)
{
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& text)
{
    // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes, so the
    // string is cut by one afterwards: 3 bytes give a 5-byte buffer and 4 characters.
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key made for the test, and signatures in the signing tool's prehashed form with
// the trusted comment a test asks for.
struct TestKey {
    // Eight random bytes that both the key line and every signature line carry after their tags.
    std::array<unsigned char, 8> id {};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key {};

    TestKey()
    {
        // sodium_init must succeed before other libsodium calls; a failure throws, so the test
        // fails instead of using an unready library.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium did not start");
        crypto_sign_keypair(public_key.data(), secret_key.data());
        randombytes_buf(id.data(), id.size());
    }

    // The compiled-in form: Base64 of the whole public-key file.
    std::string compiled_in() const
    {
        // The inner Base64 is the key line: "Ed", the id, then the public key; the outer Base64
        // wraps the two-line file, the form key_file_text turns back into that file.
        return base64("untrusted comment: test key\n" + base64("Ed" + bytes(id) + bytes(public_key)) + "\n");
    }

    // Signs the BLAKE2b hash of data (crypto_generichash with its largest output) and tags it
    // "ED"; then signs that signature followed by the trusted comment as the global signature, so
    // a comment edited after signing fails only the second check.
    std::string sign(const std::string& data, const std::string& comment) const
    {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash(
            digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        std::array<unsigned char, crypto_sign_BYTES> signature {};
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
        const std::string global_data = bytes(signature) + comment;
        std::array<unsigned char, crypto_sign_BYTES> global {};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_data.data()),
            global_data.size(), secret_key.data());
        // Four lines: the untrusted comment, the signature line (tag, id, signature), the trusted
        // comment, and the global signature.
        return "untrusted comment: signature from test key\n" + base64("ED" + bytes(id) + bytes(signature))
            + "\ntrusted comment: " + comment + "\n" + base64(bytes(global)) + "\n";
    }

    // Raw bytes as a string, so they can be joined with tags and comments before encoding.
    template <std::size_t N> static std::string bytes(const std::array<unsigned char, N>& data)
    {
        return std::string(data.begin(), data.end());
    }
};

// Every file under `root` with its bytes, and every folder, so that "unchanged" means unchanged.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // Paths relative to root map to their contents and folders to a placeholder, so a comparison
    // catches added, removed and changed files and folders alike.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? slurp(entry.path()) : "<folder>";
    return files;
}

// A loopback HTTPS feed for one test: /feed/linux-test answers with manifest and /archive with
// archive, both read at each request, so a test changes what is served by assigning those members.
class UpdaterFeed : public ::testing::Test {
public:
    UpdaterFeed()
    {
        // SO_REUSEADDR in place of the library's SO_REUSEPORT, as for every test server: a port
        // left in TIME_WAIT binds again, and one another server listens on is never shared.
        server.set_socket_options([](socket_t fd) {
            const int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        port = server.bind_to_any_port("127.0.0.1");
        server.Get(
            "/feed/linux-test", [this](const auto&, auto& res) { res.set_content(manifest, "application/json"); });
        server.Get("/archive", [this](const auto&, auto& res) {
            ++archive_requests;
            res.set_content(archive, "application/gzip");
        });
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would be lost, and the join would wait forever.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The install lives in the scratch folder under the name velnor; make names its
        // bin/velnor-mailweb as the running program.
        prefix = dir.path() / "velnor";
        lay_out(prefix);
        archive = slurp(SIGNED / "update-1.2.3.tar.gz");
        // The default offer: version 1.2.3, newer than the 1.2.2 make assumes, signed with the
        // RELEASE comment.
        offer(key.sign(archive, RELEASE), origin() + "/archive", "1.2.3");
    }
    ~UpdaterFeed() override
    {
        server.stop();
        thread.join();
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }

    // Writes the manifest as JSON with version, url and signature, plus notes and an extra key
    // that a valid feed answer may carry.
    void offer(const std::string& signature, const std::string& url, const std::string& version)
    {
        manifest = shell::Json {
            { "version", version }, { "url", url }, { "signature", signature }, { "notes", "n" }, { "unknown", 1 }
        }.dump();
    }

    // Builds a Config for the laid-out install; an empty key or endpoint means the fixture's
    // defaults, the test key's compiled-in form and the templated feed path, which with target
    // linux and arch test resolves to /feed/linux-test.
    shell::Result<std::shared_ptr<shell::Updater>> make(
        const std::string& running = "1.2.2", std::string key = "", std::string endpoint = "")
    {
        shell::updater::Config config;
        config.settings.endpoints = { endpoint.empty() ? origin() + "/feed/{{target}}-{{arch}}" : endpoint };
        // The compiled-in form: Base64 of the whole public-key file.
        config.settings.pubkey = key.empty() ? this->key.compiled_in() : key;
        config.settings.release_name = "velnor-mail";
        config.settings.programs = { "velnor-mailweb" };
        config.running_version = running;
        config.identifier = ID;
        config.executable = prefix / "bin" / "velnor-mailweb";
        config.ca_file = std::string(VELNOR_TEST_TLS) + "/trusted.pem";
        // Fixed, so the endpoint and the comment a signature must carry do not depend on the
        // machine running the test.
        config.arch = "test";
        return shell::updater::make(config);
    }

    // The signed comment's form: release name, version, target and machine, each separated by a
    // single space.
    static constexpr const char* RELEASE = "velnor-mail 1.2.3 linux test";
    TestKey key;
    velnor::testing::ScratchFolder dir { "velnor-updater" };
    fs::path prefix;
    // Atomic because the archive handler runs on the server's thread while the test reads the
    // count.
    std::atomic<int> archive_requests { 0 };
    httplib::SSLServer server { (std::string(VELNOR_TEST_TLS) + "/trusted.pem").c_str(),
        (std::string(VELNOR_TEST_TLS) + "/trusted-key.pem").c_str() };
    int port = 0;
    std::thread thread;
    std::string manifest;
    std::string archive;
};

} // namespace

TEST_F(UpdaterFeed, MakingRefusesWhatCannotWork)
{
    struct Case {
        const char* name;
        std::string key;
        std::string endpoint;
        std::string error; // the error begins with this
    };
    // A key of one space is passed because an empty key makes the fixture use its own; the blank
    // key is reported as none configured.
    const Case cases[] = {
        { "no key configured", " ", "", "no update signing key is configured, so updates are refused" },
        { "a plain http feed", "", "http://127.0.0.1/feed", "the update endpoint is not an https address" },
    };
    for (const auto& c : cases) {
        auto updater = make("1.2.2", c.key, c.endpoint);
        ASSERT_FALSE(updater) << c.name;
        EXPECT_EQ(updater.error().message.substr(0, c.error.size()), c.error)
            << c.name << ": " << updater.error().message;
    }
    // A copy outside an install.
    fs::remove(prefix / "share" / "applications" / (ID + ".desktop"));
    EXPECT_FALSE(make());
}

TEST_F(UpdaterFeed, MakingPutsBackAnInstallCutShortBetweenItsTwoRenames)
{
    // What the fallback swap leaves when killed between its renames: no prefix, the old tree in
    // the marked update folder beside it.
    const auto work = prefix.parent_path() / ("." + prefix.filename().string() + ".update-aB3dE9");
    // The marker file with its text is what identifies the folder as the updater's own work
    // folder; make finds the old tree inside and moves it back to the prefix.
    fs::create_directories(work);
    std::ofstream(work / std::string(shell::update::UPDATE_MARKER)) << shell::update::UPDATE_MARKER_TEXT;
    fs::rename(prefix, work / "old");

    auto updater = make();
    ASSERT_TRUE(updater) << updater.error().message;
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "velnor-mailweb"));
    // remove_leftovers then deletes the work folder the recovery left behind.
    ASSERT_TRUE((*updater)->remove_leftovers());
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(UpdaterFeed, NewerVersionIsOfferedDownloadedAndVerified)
{
    auto updater = make();
    ASSERT_TRUE(updater) << updater.error().message;
    // check yields an optional: empty when nothing newer is offered, else the offer.
    auto offered = (*updater)->check();
    ASSERT_TRUE(offered) << offered.error().message;
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "1.2.3");
    std::size_t received = 0;
    int completed = 0;
    // The progress callback sums chunk lengths and the completion callback counts calls; every
    // byte must be reported and completion must fire once.
    auto bytes = (*updater)->download(**offered,
        { [&](std::size_t chunk, std::optional<std::uint64_t>) { received += chunk; }, [&] { ++completed; } });
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), archive);
    EXPECT_EQ(received, archive.size());
    EXPECT_EQ(completed, 1);

    // This archive lacks the program: the install is refused and the prefix stays as it was.
    const auto before = snapshot(dir.path());
    // The snapshot covers the whole scratch folder, so a work folder left beside the prefix would
    // show as a difference too.
    auto installed = (*updater)->install(*bytes);
    ASSERT_FALSE(installed);
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(UpdaterFeed, NothingNewerOrABadFeedOrArchive)
{
    // The same or a lower version is no update.
    for (const char* running : { "1.2.3", "1.3" }) {
        // Running 1.2.3 equals the offer, and running 1.3 is above it because 3 exceeds 2 in the
        // second part.
        auto updater = make(running);
        ASSERT_TRUE(updater);
        auto offered = (*updater)->check();
        ASSERT_TRUE(offered) << running << ": " << offered.error().message;
        EXPECT_FALSE(offered->has_value()) << running;
    }
    struct Case {
        const char* name;
        std::function<void(UpdaterFeed&)> change;
        std::string error; // the error of the check, or else of the download, begins with this
    };
    // Signed once here, so cases that only change the address reuse a valid signature for the
    // unchanged archive.
    const auto signature = key.sign(archive, RELEASE);
    const Case cases[] = {
        { "not JSON", [](auto& t) { t.manifest = "<html>"; }, "the update feed's answer is not valid" },
        { "a key missing", [](auto& t) { t.manifest = R"({"version":"1.2.3","url":"https://x/"})"; },
            "the update feed's answer is not valid" },
        { "an http archive", [&](auto& t) { t.offer(signature, "http://127.0.0.1/archive", "1.2.3"); },
            "the update feed's answer is not valid" },
        { "signed by another key",
            [](auto& t) { t.offer(slurp(SIGNED / "payload-300k.bin.minisig"), t.origin() + "/archive", "1.2.3"); },
            "the update's signature does not verify" },
        { "a changed archive", [](auto& t) { t.archive.back() ^= 1; }, "the update's signature does not verify" },
        { "a missing archive", [&](auto& t) { t.offer(signature, t.origin() + "/missing", "1.2.3"); },
            "the update could not be downloaded: the server answered with status 404" },
    };
    for (const auto& c : cases) {
        // Each case changes the manifest or the archive, and both are restored after it so the
        // next case starts from the default offer.
        const auto manifest_before = manifest;
        const auto archive_before = archive;
        c.change(*this);
        auto updater = make();
        ASSERT_TRUE(updater) << c.name;
        std::string error;
        auto offered = (*updater)->check();
        if (!offered) {
            error = offered.error().message;
        } else {
            ASSERT_TRUE(offered->has_value()) << c.name;
            auto bytes = (*updater)->download(**offered, {});
            ASSERT_FALSE(bytes) << c.name;
            error = bytes.error().message;
            // Nothing was verified, so nothing can be installed.
            EXPECT_FALSE((*updater)->install(shell::Bytes(archive.begin(), archive.end()))) << c.name;
        }
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
        manifest = manifest_before;
        archive = archive_before;
    }
}

TEST_F(UpdaterFeed, TheSignedCommentMustNameTheOfferedReleaseForThisSystem)
{
    struct Case {
        const char* name;
        std::string version; // the manifest's
        std::string comment; // what the signature names
        std::string error; // a part of the check's error; empty when the release is offered
    };
    const std::string FORM = "is not of the form";
    const Case cases[] = {
        { "right", "1.2.3", RELEASE, "" },
        { "another version: an old release as a new one", "9.9.9", RELEASE,
            "signed as version 1.2.3, not as the 9.9.9 the feed offers" },
        { "another target", "1.2.3", "velnor-mail 1.2.3 darwin test", "signed for \"darwin\" on \"test\"" },
        { "another machine", "1.2.3", "velnor-mail 1.2.3 linux aarch64", "signed for \"linux\" on \"aarch64\"" },
        { "another product", "1.2.3", "velnor-notes 1.2.3 linux test", "a release of \"velnor-notes\"" },
        { "missing: the signing tool's own comment", "1.2.3", "timestamp:1700000000\tfile:update-1.2.3.tar.gz\thashed",
            FORM },
        { "extra spaces", "1.2.3", "velnor-mail  1.2.3 linux test", FORM },
        { "a trailing space", "1.2.3", "velnor-mail 1.2.3 linux test ", FORM },
        { "an extra word", "1.2.3", "velnor-mail 1.2.3 linux test beta", FORM },
        { "empty", "1.2.3", "", FORM },
        { "a leading zero", "1.2.3", "velnor-mail 1.2.03 linux test", "signed version is malformed" },
    };
    for (const auto& c : cases) {
        // Each case signs the same archive with its own comment and offers its own version;
        // judging the comment needs no archive fetch.
        offer(key.sign(archive, c.comment), origin() + "/archive", c.version);
        auto updater = make();
        ASSERT_TRUE(updater) << c.name;
        auto offered = (*updater)->check();
        if (c.error.empty()) {
            ASSERT_TRUE(offered && offered->has_value()) << c.name << ": " << offered.error().message;
            EXPECT_EQ((*offered)->version, c.version) << c.name;
            // Only the accepted case downloads, the single archive request the count at the end
            // allows.
            EXPECT_TRUE((*updater)->download(**offered, {})) << c.name;
            continue;
        }
        ASSERT_FALSE(offered) << c.name;
        EXPECT_NE(offered.error().message.find(c.error), std::string::npos)
            << c.name << ": " << offered.error().message;
    }
    // Refused before the archive was fetched.
    EXPECT_EQ(archive_requests, 1);
}

TEST_F(UpdaterFeed, TheDownloadJudgesTheOfferItIsHanded)
{
    struct Case {
        const char* name;
        std::string offered; // the version in the offer handed to the download
        std::string signature;
        std::string error;
    };
    // Signed as 1.2.2, then edited to 9.9.9; Base64 has no dots and the untrusted comment holds no
    // version, so the first "1.2.2" found is the one in the trusted comment.
    auto forged = key.sign(archive, "velnor-mail 1.2.2 linux test");
    forged.replace(forged.find("1.2.2"), 5, "9.9.9");
    const Case cases[] = {
        { "not newer than the running copy", "1.2.2", key.sign(archive, "velnor-mail 1.2.2 linux test"),
            "signed as version 1.2.2, which is not newer than the running 1.2.2" },
        { "another version than signed", "9.9.9", key.sign(archive, RELEASE), "not as the 9.9.9" },
        { "a comment changed after signing", "9.9.9", forged, "trusted comment does not match" },
    };
    for (const auto& c : cases) {
        auto updater = make();
        ASSERT_TRUE(updater) << c.name;
        // The offer is built by hand, so the download judges version, signature and comment on its
        // own, without check having run.
        auto bytes = (*updater)->download({ c.offered, origin() + "/archive", c.signature, "" }, {});
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_NE(bytes.error().message.find(c.error), std::string::npos) << c.name << ": " << bytes.error().message;
        // A refused download leaves nothing verified, so installing the same bytes must be refused
        // as well.
        EXPECT_FALSE((*updater)->install(shell::Bytes(archive.begin(), archive.end()))) << c.name;
    }
}

TEST(UpdaterKey, TheCompiledInFormIsTheKeyFileInBase64)
{
    const std::string file = slurp(SIGNED / "signer.pub");
    // Base64 of a whole key file is decoded, and the file's text comes back.
    EXPECT_EQ(shell::updater::key_file_text(base64(file)), file);
    const std::string line = "RWQb3klaB5JzvOcrVCR+yLIa4h9SRrGLQYHkIHUlnfVxsOZ6IPNM47tj";
    // A key line is Base64 as well, yet it comes back unchanged, as does Base64 whose decoded text
    // is not a key file.
    EXPECT_EQ(shell::updater::key_file_text(line), line);
    EXPECT_EQ(shell::updater::key_file_text(""), "");
    EXPECT_EQ(shell::updater::key_file_text(base64("not a key file")), base64("not a key file"));
}
