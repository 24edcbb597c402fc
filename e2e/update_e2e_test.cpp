// Self-update end to end: an installed copy of the application's update test build, a loopback
// HTTPS feed at that build's update address, and updates made by the release step's own script
// (tools/release-update), signed with the build's test key (made when the build tree was
// configured, never kept in the repository) or with a key made here. The application installs
// a newer version, asks "Update ready", and restarts into it; a wrong signature, an older
// version, an old release announced as a new one, a hostile archive and a prefix holding
// another's program leave the install as it was, and so do a signed archive that cannot be
// written whole (a file-size limit on the application) and one whose tree the next update
// would refuse. Archives the release script refuses to sign are signed here by hand with the
// same key, as a signing mistake would. Leftovers of an interrupted install beside the prefix
// are gone once the application has started; a user's folders of similar names stay.

#include "app_test.hpp"
#include "shell/update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr auto LIMIT = 60s;
const std::string PROGRAM = "velnor-mailweb-e2e-update";
const std::string WARNING = "Velnor Mail could not check for an update: ";

// Every entry under `root`: its kind, permission bits and bytes (or link target).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type())) + " "
            + std::to_string(static_cast<int>(status.permissions())) + " ";
        if (it->is_symlink())
            what += fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            what += read_file(it->path());
        found[fs::relative(it->path(), root).string()] = std::move(what);
    }
    return found;
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Entry {
    std::string name;
    std::string bytes;
    int mode = 0644;
};

// A gzip'd tar of the entries, names as given (so a test can write "../evil").
std::string tar_gz(const std::vector<Entry>& entries)
{
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, e.bytes.data(), e.bytes.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The files of an install tree as archive entries, relative to it.
std::vector<Entry> entries_of(const fs::path& tree)
{
    std::vector<Entry> entries;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file())
            continue;
        const bool program = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        entries.push_back(
            { fs::relative(entry.path(), tree).string(), read_file(entry.path()), program ? 0755 : 0644 });
    }
    return entries;
}

class UpdateE2E : public AppDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sandbox.root().empty());
        root = sandbox.root() / "apps";
        prefix = root / "velnor";
        // The install: the release layout, then the update test build's program beside it.
        install(prefix, {});
        install(prefix, { "--component", "e2e-update" });
        ASSERT_TRUE(fs::is_regular_file(prefix / "bin" / PROGRAM));
        ASSERT_TRUE(fs::is_regular_file(prefix / "share" / "applications" / "io.velnor.mail.desktop"));
        // The next version's tree: its own program with the same data.
        next = sandbox.root() / "next";
        install(next, { "--component", "e2e-update-next" });
        fs::copy(prefix / "share", next / "share", fs::copy_options::recursive);
        ASSERT_TRUE(fs::is_regular_file(next / "bin" / PROGRAM));

        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        server = std::make_unique<httplib::SSLServer>(VELNOR_E2E_CERT, VELNOR_E2E_KEY);
        server->set_logger(
            [this](const httplib::Request& request, const httplib::Response&) { requests.add(request.path); });
        server->Get("/dashboard/mail", [](const auto&, auto& res) {
            res.set_content("<!doctype html><title>mail</title><p>mail</p>", "text/html");
        });
        server->Get(R"(/api/desktop/mail/update/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            feed_target = req.matches[1];
            if (!beside_at_first_check)
                beside_at_first_check = names_in(root);
            res.set_content(manifest, "application/json");
        });
        server->Get("/downloads/.+", [this](const auto&, auto& res) {
            std::lock_guard lock(mutex);
            res.set_content(archive, "application/gzip");
        });
        ASSERT_EQ(bind_loopback(*server, VELNOR_E2E_PORT), VELNOR_E2E_PORT) << "the feed's port is taken";
        listener = std::thread([this] { server->listen_after_bind(); });
    }

    void TearDown() override
    {
        app.reset();
        if (server)
            server->stop();
        if (listener.joinable())
            listener.join();
    }

    void install(const fs::path& into, std::vector<std::string> extra)
    {
        std::vector<std::string> argv { VELNOR_CMAKE, "--install", VELNOR_E2E_BUILD, "--prefix", into.string(),
            "--strip" };
        argv.insert(argv.end(), extra.begin(), extra.end());
        run(argv, sandbox.environment(""));
    }

    std::string machine() { return lines_of(run({ "uname", "-m" }, sandbox.environment(""))).at(0); }

    // The feed offers the release of `version` that the release script makes from `source` (an
    // install tree, or an archive file) and signs with `secret_key`. A feed that lies gives
    // `announced` as the manifest's version instead.
    void offer(const std::string& version, const fs::path& source, const fs::path& secret_key = VELNOR_E2E_UPDATE_KEY,
        const std::string& announced = "")
    {
        const auto out = sandbox.root() / ("release-" + std::to_string(++releases));
        const auto made
            = lines_of(run({ VELNOR_RELEASE_UPDATE, "--version", version, "--program", PROGRAM, "--build",
                               VELNOR_E2E_BUILD, "--machine", machine(), "--key", secret_key.string(), "--base-url",
                               "https://127.0.0.1:" + std::to_string(VELNOR_E2E_PORT) + "/downloads", "--out",
                               out.string(), fs::is_directory(source) ? "--tree" : "--archive", source.string() },
                sandbox.environment("")));
        ASSERT_FALSE(made.empty()) << "the release script made nothing";
        auto document = nlohmann::json::parse(read_file(out / ("linux-" + machine() + ".json")), nullptr, false);
        ASSERT_TRUE(document.is_object()) << "the release script wrote no manifest";
        if (!announced.empty())
            document["version"] = announced;
        std::lock_guard lock(mutex);
        archive = read_file(made.back());
        manifest = document.dump();
    }

    // The feed offers `entries` as the release of `version`, signed with the build's test key
    // the way the release script signs, but without its checks: what a signing mistake would
    // publish.
    void offer_signed_by_hand(const std::string& version, const std::vector<Entry>& entries)
    {
        const auto file = sandbox.root() / ("by-hand-" + std::to_string(++releases) + ".tar.gz");
        std::ofstream(file, std::ios::binary) << tar_gz(entries);
        run({ VELNOR_MINISIGN, "-S", "-s", VELNOR_E2E_UPDATE_KEY, "-m", file.string(), "-t",
                "velnor-mail " + version + " linux " + machine() },
            sandbox.environment(""));
        nlohmann::json document { { "version", version },
            { "url",
                "https://127.0.0.1:" + std::to_string(VELNOR_E2E_PORT) + "/downloads/" + file.filename().string() },
            { "signature", read_file(file.string() + ".minisig") } };
        std::lock_guard lock(mutex);
        archive = read_file(file);
        manifest = document.dump();
    }

    // The installed program under `limit` (e.g. a file-size limit).
    void launch(const std::vector<std::string>& limit = {})
    {
        app = AppDesktopTest::launch({}, { .program = (prefix / "bin" / PROGRAM).string(), .under = limit });
    }

    bool errors_joined() const override { return true; }

    std::optional<std::string> wait_window(const std::string& name)
    {
        auto found = DesktopTest::wait_window(name, LIMIT);
        return found.empty() ? std::nullopt : std::optional(found);
    }

    void screenshot(const std::string& name) { DesktopTest::screenshot(name + ".png"); }

    // A refused update: the warning line, no question, and the install exactly as it was.
    void expect_refused(const std::string& reason, const std::vector<std::string>& limit = {})
    {
        const auto before = snapshot(prefix);
        const auto beside = names_in(root);
        launch(limit);
        const auto line = app->output().wait(WARNING, LIMIT);
        ASSERT_TRUE(line) << "no warning line";
        EXPECT_NE(line->find(reason), std::string::npos) << *line;
        EXPECT_TRUE(windows("^Update ready$").empty());
        app->terminate();
        EXPECT_EQ(snapshot(prefix), before);
        EXPECT_EQ(names_in(root), beside);
    }

    fs::path root, prefix, next;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    Lines requests;
    std::mutex mutex;
    std::string manifest = "{}";
    std::string archive;
    std::string feed_target;
    std::optional<std::vector<std::string>> beside_at_first_check;
    int releases = 0;
    std::unique_ptr<Driver> app;
};

} // namespace

TEST_F(UpdateE2E, ANewerSignedVersionIsInstalledAndRunsAfterRestartNow)
{
    const std::string version = VELNOR_E2E_NEXT_VERSION;
    offer(version, next);
    launch();
    ASSERT_TRUE(wait_window("^Velnor Mail " VELNOR_E2E_VERSION "$")) << "the old version did not start";

    const auto question = wait_window("^Update ready$");
    ASSERT_TRUE(question) << "no restart question";
    screenshot("update-ready");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(feed_target, "linux-" + machine());
    }
    // The install now holds the new version, whole; nothing is left beside it.
    EXPECT_EQ(snapshot(prefix), snapshot(next));
    EXPECT_EQ(names_in(root), std::vector<std::string> { "velnor" });
    EXPECT_FALSE(app->output().contains(WARNING));

    // "Restart now" is the dialog's default button.
    const auto env = this->env();
    run({ "xdotool", "windowactivate", "--sync", *question }, env);
    run({ "xdotool", "key", "--clearmodifiers", "Return" }, env);
    ASSERT_TRUE(wait_window("^Velnor Mail " + version + "$")) << "the new version is not running";
    screenshot("update-restarted");
    EXPECT_TRUE(windows("^Velnor Mail " VELNOR_E2E_VERSION "$").empty());
    // The new version asks the feed too, finds itself current, and says nothing.
    EXPECT_FALSE(app->output().contains(WARNING));
}

TEST_F(UpdateE2E, ASignatureByAnotherKeyIsRefused)
{
    const auto other = sandbox.root() / "other";
    fs::create_directories(other);
    run({ VELNOR_MINISIGN, "-G", "-W", "-p", (other / "key.pub").string(), "-s", (other / "key").string() },
        sandbox.environment(""));
    ASSERT_TRUE(fs::is_regular_file(other / "key"));
    offer(VELNOR_E2E_NEXT_VERSION, next, other / "key");
    expect_refused("signature");
}

TEST_F(UpdateE2E, AnArchiveReachingOutsideIsRefused)
{
    auto entries = entries_of(next);
    entries.push_back({ "../evil", "evil\n" });
    offer_signed_by_hand(VELNOR_E2E_NEXT_VERSION, entries);
    expect_refused("could not be installed");
    EXPECT_FALSE(fs::exists(root.parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(root / "evil"));
}

TEST_F(UpdateE2E, AnOlderVersionIsNoUpdateAndSaysNothing)
{
    offer_signed_by_hand("0.0.1", entries_of(next));
    const auto before = snapshot(prefix);
    launch();
    ASSERT_TRUE(requests.wait("/api/desktop/mail/update/", LIMIT)) << "the feed was not asked";
    // The check is silent: give its outcome time to show if it wrongly would.
    ASSERT_TRUE(wait_window("^Velnor Mail " VELNOR_E2E_VERSION "$"));
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(requests.contains("/downloads/"));
    EXPECT_FALSE(app->output().contains(WARNING));
    EXPECT_TRUE(windows("^Update ready$").empty());
    app->terminate();
    EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(UpdateE2E, AnOldReleaseAnnouncedAsANewOneIsRefused)
{
    // The running version's own release, genuinely signed, under a manifest that says 9.9.9.
    offer(VELNOR_E2E_VERSION, prefix, VELNOR_E2E_UPDATE_KEY, "9.9.9");
    expect_refused("signed as version " VELNOR_E2E_VERSION ", not as the 9.9.9 the feed offers");
    EXPECT_FALSE(requests.contains("/downloads/"));
}

TEST_F(UpdateE2E, APrefixHoldingAnotherProgramIsRefused)
{
    std::ofstream(prefix / "bin" / "mytool") << "#!/bin/sh\necho mine\n";
    fs::permissions(prefix / "bin" / "mytool", fs::perms(0755));
    offer(VELNOR_E2E_NEXT_VERSION, next);
    expect_refused("the install folder holds more than the application");
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "mytool"));
}

TEST_F(UpdateE2E, AnArchiveThatCannotBeWrittenWholeChangesNothing)
{
    // The program is megabytes; the limit lets the application run and write its small files.
    ASSERT_GT(fs::file_size(next / "bin" / PROGRAM), 1024u * 1024);
    offer(VELNOR_E2E_NEXT_VERSION, next);
    // A file-size limit with its signal ignored: a write past it fails as on a full disk.
    expect_refused(
        "could not be written", { "prlimit", "--fsize=524288", "--", "sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh" });
}

TEST_F(UpdateE2E, AnArchiveThatDoesNotFitOnTheDiskChangesNothing)
{
    // The install on a small file system of its own, with room for the update folder's first
    // files but not for the new program. Mounting needs the right to (root in CI); without it
    // the case is reported as skipped, with the reason.
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        used += entry.is_regular_file() ? (entry.file_size() + 4095) / 4096 * 4096 + 4096 : 4096;
    const auto small = sandbox.root() / "small";
    fs::create_directories(small);
    const auto size = "size=" + std::to_string(used + 512 * 1024);
    if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount { small };
    fs::copy(prefix, small / "velnor", fs::copy_options::recursive);
    root = small;
    prefix = small / "velnor";
    ASSERT_GT(fs::file_size(next / "bin" / PROGRAM), 1024u * 1024);

    offer(VELNOR_E2E_NEXT_VERSION, next);
    expect_refused("not enough space");
}

TEST_F(UpdateE2E, ASignedTreeTheNextUpdateWouldRefuseIsRefused)
{
    auto entries = entries_of(next);
    entries.push_back({ "share/metainfo/io.velnor.mail.metainfo.xml", "<component/>\n" });
    offer_signed_by_hand(VELNOR_E2E_NEXT_VERSION, entries);
    expect_refused("no later update could replace it");
    EXPECT_FALSE(fs::exists(prefix / "share" / "metainfo"));
}

TEST_F(UpdateE2E, AnInterruptedInstallsLeftoversAreGoneAfterStart)
{
    // What a killed install leaves (its marked folder with the unpacked tree, 8 MB in real
    // life), and folders that only look like it: they are someone else's, whatever their name.
    const auto leftover = root / ".velnor.update-Qx7pL2";
    fs::create_directories(leftover);
    std::ofstream(leftover / std::string(shell::update::UPDATE_MARKER)) << shell::update::UPDATE_MARKER_TEXT;
    fs::copy(next, leftover / "new", fs::copy_options::recursive);
    const std::vector<std::string> look_alikes { ".velnor.update-backup", ".velnor.update-mine", "velnor.old-2024-12",
        "velnor.old-notes" };
    for (const auto& name : look_alikes) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "keep") << "mine";
    }
    offer_signed_by_hand("0.0.1", entries_of(next));
    launch();
    ASSERT_TRUE(requests.wait("/api/desktop/mail/update/", LIMIT)) << "the feed was not asked";
    app->terminate();

    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    for (const auto& name : look_alikes)
        EXPECT_EQ(read_file(root / name / "keep"), "mine") << name;
    // Gone before the first check.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(beside_at_first_check);
    EXPECT_EQ(*beside_at_first_check,
        (std::vector<std::string> {
            ".velnor.update-backup", ".velnor.update-mine", "velnor", "velnor.old-2024-12", "velnor.old-notes" }));
}
