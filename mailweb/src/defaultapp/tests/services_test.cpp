/*
 * Tests default_app::sys: the fixed mapping from type identifiers to MIME types, and how default
 * handlers are read and registered through the `xdg-mime` program. The fixture writes a shell stub
 * named `xdg-mime` into a fresh scratch folder and puts that folder first on PATH, so the code
 * under test runs the stub instead of the real program. Each test sets what the stub prints and
 * its exit status with `answer`, and reads back the argument lines it was called with through
 * `calls`. Registrations count as done only when a following query names this application.
 */
#include "defaultapp/claim.hpp"
#include "defaultapp/services.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using default_app::CLAIM;
using default_app::sys::system;

// Only the two claimed identifiers map to MIME types; any other identifier, the empty one
// included, has none.
TEST(MimeTypes, TheClaimsTypeIdentifiers)
{
    EXPECT_EQ(default_app::sys::mime_type_for("com.microsoft.outlook.msg"), "application/vnd.ms-outlook");
    EXPECT_EQ(default_app::sys::mime_type_for("com.apple.mail.email"), "message/rfc822");
    EXPECT_EQ(default_app::sys::mime_type_for("public.plain-text"), std::nullopt);
    EXPECT_EQ(default_app::sys::mime_type_for(""), std::nullopt);
}

namespace {

// A stub `xdg-mime` first on PATH: it records its arguments, prints the file "output" and
// ends with the status in the file "status". Once `keep_registrations` was called, "default"
// records its handler for the type, and "query default" of that type prints it instead.
class XdgMimeStub : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own scratch folder, so files such as "calls" or "keep" never carry
        // over from another test.
        m_scratch.emplace("velnor-xdg-mime");
        m_root = m_scratch->path();
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(m_root / "empty");
        const auto stub = m_root / "bin" / "xdg-mime";
        const std::string root = m_root.string();
        // The stub appends its arguments to "calls". The file "kept-…" is keyed by the third
        // argument with "/" turned into "_". For "default io.velnor.mail.desktop message/rfc822"
        // and for "query default message/rfc822" that argument is the MIME type, so both use
        // "kept-message_rfc822": a registration stored by one is printed by the other.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << root << "/calls'\n"
                            << "kept='" << root << "/kept-'$(printf '%s' \"$3\" | tr / _)\n"
                            << "if [ \"$1\" = default ] && [ -e '" << root << "/keep' ]; then\n"
                            << "  printf '%s\\n' \"$2\" > \"$kept\"\n"
                            << "elif [ \"$1\" = query ] && [ -e \"$kept\" ]; then\n"
                            << "  cat \"$kept\"\n"
                            << "else\n"
                            << "  cat '" << root << "/output' 2>/dev/null\n"
                            << "fi\n"
                            << "exit $(cat '" << root << "/status' 2>/dev/null || echo 0)\n";
        // Without the execute bits the shell search on PATH would skip the stub.
        chmod(stub.c_str(), 0755);
        // Saved so that TearDown can put the test process's PATH back.
        if (const char* path = std::getenv("PATH"))
            m_saved_path = path;
        use_path(m_root / "bin");
    }

    void TearDown() override
    {
        // PATH is restored first; resetting the optional then destroys the scratch folder.
        setenv("PATH", m_saved_path.c_str(), 1);
        m_scratch.reset();
    }

    void use_path(const std::filesystem::path& first)
    {
        // "/usr/bin:/bin" follows the stub's folder so that the stub's own `sh`, `cat` and `tr`
        // can still be found.
        setenv("PATH", (first.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // Both files are truncated, so each call replaces the previous answer. With no "status" file
    // the stub exits 0.
    void answer(const std::string& output, int status = 0)
    {
        std::ofstream(m_root / "output", std::ios::trunc) << output;
        std::ofstream(m_root / "status", std::ios::trunc) << status;
    }
    // Returns one entry per call; before any call there is no file and the list is empty.
    std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_root / "calls");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Clears the record so that a loop's case sees only its own calls.
    void forget_calls() { std::filesystem::remove(m_root / "calls"); }
    // Only the existence of "keep" matters to the stub, so an empty file is enough.
    void keep_registrations() { std::ofstream(m_root / "keep") << ""; }

    // Kept in an optional so that SetUp can create it and TearDown can destroy it at a chosen
    // point.
    std::optional<velnor::testing::ScratchFolder> m_scratch;
    std::filesystem::path m_root;
    std::string m_saved_path;
};

} // namespace

TEST_F(XdgMimeStub, QueryAsksForTheMimeTypeAndReadsTheFirstLine)
{
    struct Case {
        const char* name;
        std::string output;
        int status;
        std::optional<std::string> expected;
    };
    // Only the first line counts, with blanks and the "\r" around it dropped. A nonzero status
    // gives no handler even when the output names one.
    const Case cases[] = {
        { "a desktop entry", "io.velnor.mail.desktop\n", 0, "io.velnor.mail.desktop" },
        { "blanks around it", "  other.desktop \r\nmore\n", 0, "other.desktop" },
        { "prints nothing", "", 0, std::nullopt },
        { "prints a blank line", "\n", 0, std::nullopt },
        { "fails", "io.velnor.mail.desktop\n", 1, std::nullopt },
    };
    for (const auto& c : cases) {
        answer(c.output, c.status);
        forget_calls();
        EXPECT_EQ(system().default_role_handler("com.microsoft.outlook.msg"), c.expected) << c.name;
        // The identifier is turned into its MIME type before the call, and each query makes
        // exactly one call.
        EXPECT_EQ(calls(), std::vector<std::string> { "query default application/vnd.ms-outlook" }) << c.name;
    }
}

TEST_F(XdgMimeStub, RegistrationsNameTheDesktopEntryAndTheMimeTypeAndAreAskedBack)
{
    // With registrations kept, each query after a "default" prints the entry just registered, so
    // both registrations succeed.
    keep_registrations();
    EXPECT_EQ(system().set_default_role_handler("com.apple.mail.email", "io.velnor.mail.desktop"), 0);
    EXPECT_EQ(system().set_default_handler_for_url_scheme("mailto", "io.velnor.mail.desktop"), 0);
    EXPECT_EQ(calls(),
        (std::vector<std::string> { "default io.velnor.mail.desktop message/rfc822", "query default message/rfc822",
            "default io.velnor.mail.desktop x-scheme-handler/mailto", "query default x-scheme-handler/mailto" }));
    // Status 3 makes every call to the stub fail, including the "default" call itself, so both
    // registrations report failure.
    answer("", 3);
    EXPECT_NE(system().set_default_role_handler("com.apple.mail.email", "io.velnor.mail.desktop"), 0);
    EXPECT_NE(system().set_default_handler_for_url_scheme("mailto", "io.velnor.mail.desktop"), 0);
}

TEST_F(XdgMimeStub, UnknownTypeIsNeverAskedAbout)
{
    // An identifier with no MIME type fails before the program is run at all.
    EXPECT_EQ(system().default_role_handler("public.plain-text"), std::nullopt);
    EXPECT_NE(system().set_default_role_handler("public.plain-text", "io.velnor.mail.desktop"), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(XdgMimeStub, MissingProgramIsNoHandlerAndFailedRegistrations)
{
    // Not even the system's folders: the real program must not be found.
    setenv("PATH", (m_root / "empty").c_str(), 1);
    // A program that cannot be found reads as no handler, and every kind of the claim fails; CLAIM
    // has three kinds.
    EXPECT_EQ(system().default_role_handler("com.microsoft.outlook.msg"), std::nullopt);
    EXPECT_FALSE(CLAIM.is_default());
    EXPECT_EQ(default_app::sys::make_default(CLAIM).size(), 3u);
    EXPECT_TRUE(calls().empty());
}

TEST_F(XdgMimeStub, EndlessOutputIsReadToItsEndAndCut)
{
    // One MiB of "a" with no line end: the first line is taken, but cut to at most 4096 bytes.
    answer(std::string(1 << 20, 'a'));
    const auto handler = system().default_role_handler("com.microsoft.outlook.msg");
    ASSERT_TRUE(handler);
    EXPECT_LE(handler->size(), 4096u);
}

TEST_F(XdgMimeStub, ClaimThroughTheProgram)
{
    // The answer is compared with this application's entry regardless of case, so capitals still
    // count as ours.
    answer("IO.VELNOR.MAIL.DESKTOP\n");
    EXPECT_TRUE(CLAIM.is_default());
    answer("other.desktop\n");
    EXPECT_FALSE(CLAIM.is_default());

    // A stub that refuses only the mailto: scheme, and names this application for the rest.
    std::ofstream(m_root / "bin" / "xdg-mime", std::ios::trunc)
        << "#!/bin/sh\n[ \"$3\" = x-scheme-handler/mailto ] && exit 4\n"
        << "[ \"$1\" = query ] && echo io.velnor.mail.desktop\nexit 0\n";
    // Registration and query both fail for mailto only, so the result lists just the third kind.
    EXPECT_EQ(default_app::sys::make_default(CLAIM), std::vector<default_app::Kind> { CLAIM.kinds[2] });
}

// `xdg-mime default` ends with success and changes nothing when the desktop entry lies outside
// the data folders it searches. Only what it answers afterwards tells.
TEST_F(XdgMimeStub, ARegistrationThatDidNotTakeFails)
{
    // The kinds are taken in the same order as the calls expected below: msg, eml, mailto.
    const auto msg = CLAIM.kinds[0], eml = CLAIM.kinds[1], mailto = CLAIM.kinds[2];
    struct Case {
        const char* name;
        bool kept;
        std::string answer;
        std::vector<default_app::Kind> failed;
    };
    // A failure is decided by what the query answers after registration. A longer name that begins
    // like ours is not ours, and a kept registration wins over the printed output.
    const Case cases[] = {
        { "another application stays the default", false, "other-mail.desktop\n", { msg, eml, mailto } },
        { "no default afterwards", false, "", { msg, eml, mailto } },
        { "a name that only begins like ours", false, "io.velnor.mail.desktop.old\n", { msg, eml, mailto } },
        { "ours in capitals", false, "IO.VELNOR.MAIL.DESKTOP\n", {} },
        { "each registration kept", true, "other-mail.desktop\n", {} },
    };
    for (const auto& c : cases) {
        // Removing "keep" and every "kept-" file stops an earlier case's registrations from
        // answering this case's queries.
        std::filesystem::remove_all(m_root / "keep");
        for (const auto& entry : std::filesystem::directory_iterator(m_root)) {
            // `rfind` from position 0 tests only whether the name begins with "kept-".
            if (entry.path().filename().string().rfind("kept-", 0) == 0)
                std::filesystem::remove(entry.path());
        }
        if (c.kept)
            keep_registrations();
        answer(c.answer);
        forget_calls();
        // All three kinds are registered and queried in order, even when an earlier one already
        // failed.
        EXPECT_EQ(default_app::sys::make_default(CLAIM), c.failed) << c.name;
        EXPECT_EQ(calls(),
            (std::vector<std::string> { "default io.velnor.mail.desktop application/vnd.ms-outlook",
                "query default application/vnd.ms-outlook", "default io.velnor.mail.desktop message/rfc822",
                "query default message/rfc822", "default io.velnor.mail.desktop x-scheme-handler/mailto",
                "query default x-scheme-handler/mailto" }))
            << c.name;
    }
}
