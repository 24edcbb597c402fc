// The release step (tools/release-update) signs only what an installed copy will accept and
// what the next update can replace, under the version its program carries. Stages here are
// small: a "program" is bytes carrying the version text a build writes into the real one.

#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields empty text, which makes the following find() checks
    // fail.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& file, const std::string& text, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    // Permissions are set after writing, so the file ends with exactly `perms` whatever mode it
    // was created with.
    fs::permissions(file, perms);
}

std::string quoted(const std::string& word)
{
    std::string text = "'";
    // Each word is wrapped in single quotes, and an inner quote becomes '\'' to close, escape and
    // reopen the quoting, so "it's" becomes 'it'\''s' and no word is split or expanded by the
    // shell.
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

struct Ran {
    int status = -1;
    std::string output; // standard output and error together
};

Ran run(const std::vector<std::string>& argv)
{
    std::string command;
    for (const auto& word : argv)
        command += quoted(word) + " ";
    // Error output is merged into the pipe, so a failure's explanation appears in Ran::output.
    command += "2>&1";
    Ran result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on a read error.
    while (const auto length = fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, length);
    const int status = pclose(pipe);
    // A status of -1 means popen failed or the command did not exit normally, for example when
    // killed by a signal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class ReleaseUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh signing key pair, made without a password so that signing later
        // needs no input.
        const auto made
            = run({ VELNOR_MINISIGN, "-G", "-W", "-p", (root / "key.pub").string(), "-s", (root / "key").string() });
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // A stage as `cmake --install` lays it out, its program built as `version`.
    fs::path stage(const std::string& version)
    {
        const auto tree = root / "stage";
        // The magic is written as two literals because "\x7fELF" would read the E as a further hex
        // digit; the explicit length of 5 keeps the NUL. The version text is NUL-terminated as a
        // build would write it.
        write(tree / "bin" / "velnor-mailweb",
            std::string("\x7f"
                        "ELF\0",
                5)
                + "velnor-mail release " + version + std::string(1, '\0') + "rest of the program",
            fs::perms(0755));
        write(tree / "share" / "applications" / "io.velnor.mail.desktop", "[Desktop Entry]\n");
        write(tree / "share" / "icons" / "hicolor" / "48x48" / "apps" / "io.velnor.mail.png", "png");
        // Each call writes into the same stage folder, so later writes overwrite earlier ones and
        // files added by a test stay in place.
        return tree;
    }

    Ran release(const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv { VELNOR_RELEASE_UPDATE, "--build", VELNOR_BUILD_DIR, "--machine", "x86_64",
            "--key", (root / "key").string(), "--base-url", "https://velnor.example/downloads", "--out",
            (root / "dist").string() };
        // The extra arguments come after the fixed ones, choosing between --tree and --archive and
        // optionally adding --version.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv);
    }

    // Nothing signed, nothing to publish.
    void expect_nothing_made()
    {
        // A missing output folder counts as nothing made; every entry found in it is reported as a
        // separate failure.
        if (!fs::exists(root / "dist"))
            return;
        for (const auto& entry : fs::directory_iterator(root / "dist"))
            ADD_FAILURE() << "made " << entry.path();
    }

    velnor::testing::ScratchFolder m_folder { "velnor-release-test" };
    // Declared after m_folder, so the folder exists when its path is read here.
    const fs::path root = m_folder.path();
};

TEST_F(ReleaseUpdate, SignsTheStageUnderItsProgramsVersion)
{
    // With and without the version typed: the signed comment names the program's.
    for (const auto& typed : std::vector<std::vector<std::string>> { {}, { "--version", "1.2.3" } }) {
        // The output folder is removed before each pass, so the second pass cannot pass on files
        // from the first.
        fs::remove_all(root / "dist");
        auto args = typed;
        args.insert(args.end(), { "--tree", stage("1.2.3").string() });
        const auto made = release(args);
        ASSERT_EQ(made.status, 0) << made.output;
        const auto archive = root / "dist" / "velnor-mail-1.2.3-linux-x86_64.tar.gz";
        // The archive is checked with the minisign tool itself, using the public key made in
        // SetUp.
        const auto verified = run({ VELNOR_MINISIGN, "-V", "-p", (root / "key.pub").string(), "-m", archive.string() });
        ASSERT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Trusted comment: velnor-mail 1.2.3 linux x86_64"), std::string::npos)
            << verified.output;
        // The feed file must carry the program's version, compact with no spaces around the colon.
        EXPECT_NE(read_text(root / "dist" / "linux-x86_64.json").find("\"version\":\"1.2.3\""), std::string::npos);
    }
}

TEST_F(ReleaseUpdate, SignsAnArchiveItPackedBefore)
{
    ASSERT_EQ(release({ "--tree", stage("1.2.3").string() }).status, 0);
    const auto packed = root / "packed.tar.gz";
    // The archive is moved out before the output folder is removed, so the second run signs an
    // archive it did not pack in this call.
    fs::rename(root / "dist" / "velnor-mail-1.2.3-linux-x86_64.tar.gz", packed);
    fs::remove_all(root / "dist");
    const auto made = release({ "--archive", packed.string(), "--version", "1.2.3" });
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(fs::is_regular_file(root / "dist" / "velnor-mail-1.2.3-linux-x86_64.tar.gz.minisig"));
}

struct RefusedRow {
    const char* name;
    // Gets the stage and scratch root, may change the stage or build files under root, and returns
    // the arguments that follow the fixed ones.
    std::function<std::vector<std::string>(const fs::path& stage, const fs::path& root)> prepare;
    // A substring that must appear in the tool's output for that refusal.
    const char* reason;
};

class Refused : public ReleaseUpdate, public testing::WithParamInterface<RefusedRow> { };

TEST_P(Refused, NothingIsSigned)
{
    const auto& row = GetParam();
    // The stage is built as version 1.2.3 before each row changes it.
    const auto made = release(row.prepare(stage("1.2.3"), root));
    EXPECT_NE(made.status, 0);
    EXPECT_NE(made.output.find(row.reason), std::string::npos) << made.output;
    // A refusal must also leave nothing in the output folder.
    expect_nothing_made();
}

INSTANTIATE_TEST_SUITE_P(Table, Refused,
    testing::Values(RefusedRow { "another_version_typed",
                        [](const fs::path& stage, auto&) {
                            // The typed version disagrees with the one written in the program.
                            return std::vector<std::string> { "--version", "1.2.4", "--tree", stage.string() };
                        },
                        "the program in the stage is version 1.2.3, not the --version 1.2.4" },
        RefusedRow { "a_foreign_folder",
            [](const fs::path& stage, auto&) {
                write(stage / "share" / "metainfo" / "io.velnor.mail.metainfo.xml", "<component/>");
                return std::vector<std::string> { "--tree", stage.string() };
            },
            "no later update could replace it" },
        RefusedRow { "a_foreign_program",
            [](const fs::path& stage, auto&) {
                write(stage / "bin" / "helper", "#!/bin/sh\n", fs::perms(0755));
                return std::vector<std::string> { "--tree", stage.string() };
            },
            "no later update could replace it" },
        RefusedRow { "no_desktop_entry",
            [](const fs::path& stage, auto&) {
                fs::remove_all(stage / "share" / "applications");
                // The applications folder exists but is empty.
                fs::create_directories(stage / "share" / "applications");
                return std::vector<std::string> { "--tree", stage.string() };
            },
            "desktop entry" },
        RefusedRow { "a_program_without_a_version",
            [](const fs::path& stage, auto&) {
                // The program is replaced by a script that carries no version text.
                write(stage / "bin" / "velnor-mailweb", "#!/bin/sh\n", fs::perms(0755));
                return std::vector<std::string> { "--tree", stage.string() };
            },
            "names no version" },
        RefusedRow { "an_archive_reaching_outside",
            [](const fs::path& stage, const fs::path& root) {
                write(root / "evil", "x");
                const auto archive = root / "hostile.tar.gz";
                // -P keeps the "../evil" member name as given, so the archive holds an entry
                // outside its root; the tar status is not checked.
                run({ "tar", "-C", stage.string(), "-czf", archive.string(), "-P", "bin", "share", "../evil" });
                return std::vector<std::string> { "--archive", archive.string() };
            },
            "the archive cannot be installed" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
