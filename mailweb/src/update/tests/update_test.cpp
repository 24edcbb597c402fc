// The update module on the fake shell, whose updater answers as each test scripts it. The
// watch thread's body runs on the test's thread with waits that only record what they were
// asked, so nothing sleeps.

#include "update/update.hpp"

#include "app/tests/app_test_support.hpp"

#include <deque>

using apptest::Harness;
using shell::fake::UpdaterScript;
using namespace std::chrono_literals;

namespace {

// The version "0.1.37" comes back in the "download" call record and in the dialog text.
const shell::UpdateOffer OFFER { "0.1.37", "https://velnor.example/velnor-0.1.37.tar.gz", "signature", "" };
// Its size shows up as "install 42 bytes" in the updater's calls.
const shell::Bytes ARCHIVE(42, 0x1f);

UpdaterScript installs()
{
    UpdaterScript script;
    // Only the check and the download are scripted; the other steps are left at the script's
    // defaults, which the "installed" case shows to succeed.
    script.check = std::optional<shell::UpdateOffer> { OFFER };
    script.download = ARCHIVE;
    return script;
}

// Waits that record what they were asked and say "go on" a given number of times.
struct Recorder {
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> lines;
    // With the post-decrement, `go_on` = 2 answers true, true, then false, so the loop waits go_on
    // + 1 times unless it ends by itself first.
    int go_on = 0;

    update::Seam seam()
    {
        update::Seam seam;
        seam.sleep = [this](std::chrono::seconds wait) {
            waits.push_back(wait);
            // A false answer ends `watch_loop`.
            return go_on-- > 0;
        };
        // Error lines are collected here instead of being written out.
        seam.print_error = [this](const std::string& line) { lines.push_back(line); };
        return seam;
    }
};

using Calls = std::vector<std::string>;

// The application built but its event loop not run: the setup hook would start a watch thread
// of its own, whose first steps would mix with the updater calls a test reads.
struct Unstarted : Harness {
    Unstarted()
        : Harness({}, apptest::SERVICE, false)
    {
    }
};

} // namespace

TEST(UpdateInstall, OneOutcomePerStep)
{
    using Kind = update::Outcome::Kind;
    struct Case {
        const char* name;
        UpdaterScript script;
        Kind kind;
        std::string text; // the version, or the error
        Calls calls;
    };
    // Each case starts from a full install and changes one step. The steps stop at the first
    // failure, as the call lists show.
    auto with = [](auto change) {
        auto script = installs();
        change(script);
        return script;
    };
    const Case cases[] = {
        { "no updater", with([](auto& s) { s.make_error = "updates are refused: no key"; }), Kind::Failed,
            "updates are refused: no key", { "make" } },
        { "check fails", with([](auto& s) { s.check = velnor::Error { "the feed is down" }; }), Kind::Failed,
            "the feed is down", { "make", "check" } },
        { "nothing newer", with([](auto& s) { s.check = std::optional<shell::UpdateOffer> {}; }), Kind::NothingToDo, "",
            { "make", "check" } },
        { "download or signature fails", with([](auto& s) { s.download = velnor::Error { "bad signature" }; }),
            Kind::Failed, "bad signature", { "make", "check", "download 0.1.37" } },
        { "install fails", with([](auto& s) { s.install = velnor::Error { "disk full" }; }), Kind::Failed, "disk full",
            { "make", "check", "download 0.1.37", "install 42 bytes" } },
        { "installed", installs(), Kind::Installed, "0.1.37",
            { "make", "check", "download 0.1.37", "install 42 bytes" } },
    };
    for (const auto& c : cases) {
        Unstarted h;
        h.fake->script_updater(c.script);
        const auto outcome = update::install(h.handle()).get();
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        // Failed outcomes are compared by their error, the others by their version; NothingToDo
        // carries an empty version.
        EXPECT_EQ(c.kind == Kind::Failed ? outcome.error : outcome.version, c.text) << c.name;
        EXPECT_EQ(h.fake->updater_calls(), c.calls) << c.name;
        // `install` on its own never shows a dialog; asking to restart belongs to the watch loop.
        EXPECT_TRUE(h.fake->message_dialogs().empty()) << c.name;
    }
}

TEST(UpdateWatch, AFailedCheckWritesTheLineAndIsTriedAgainAfterThePeriod)
{
    Unstarted h;
    UpdaterScript script;
    script.check = velnor::Error { "could not reach the feed" };
    h.fake->script_updater(script);
    Recorder recorder;
    recorder.go_on = 2; // the first wait, one period, then the test ends the thread
    update::watch_loop(h.handle(), recorder.seam());
    // 20 s before the first round, then the 21600 s period (six hours) after each round.
    EXPECT_EQ(recorder.waits, (std::vector<std::chrono::seconds> { 20s, 21600s, 21600s }));
    const std::string line = "Velnor Mail could not check for an update: could not reach the feed\n";
    EXPECT_EQ(recorder.lines, (std::vector<std::string> { line, line }));
    // Leftovers are removed once, before the first wait. Each round after it makes a fresh updater
    // and checks, and each failed check writes the line.
    EXPECT_EQ(h.fake->updater_calls(), (Calls { "make", "remove leftovers", "make", "check", "make", "check" }));
    EXPECT_TRUE(h.fake->message_dialogs().empty());
}

TEST(UpdateWatch, LeftoversAreRemovedBeforeTheFirstWaitAndTheirFailureIsSilent)
{
    struct Case {
        const char* name;
        UpdaterScript script;
        Calls calls;
    };
    UpdaterScript refused;
    refused.remove_leftovers = velnor::Error { "permission denied" };
    UpdaterScript no_updater;
    no_updater.make_error = "not an install";
    const Case cases[] = {
        { "removed", UpdaterScript {}, { "make", "remove leftovers" } },
        { "removal fails", refused, { "make", "remove leftovers" } },
        { "no updater", no_updater, { "make" } },
    };
    for (const auto& c : cases) {
        Unstarted h;
        h.fake->script_updater(c.script);
        Recorder recorder;
        recorder.go_on = 0; // the first wait ends the thread
        update::watch_loop(h.handle(), recorder.seam());
        EXPECT_EQ(recorder.waits, std::vector<std::chrono::seconds> { 20s }) << c.name;
        EXPECT_EQ(h.fake->updater_calls(), c.calls) << c.name;
        EXPECT_TRUE(recorder.lines.empty()) << c.name;
    }
}

TEST(UpdateWatch, NothingNewerIsSilent)
{
    // The default script offers nothing newer, as the call list shows: no download follows either
    // check.
    Unstarted h;
    Recorder recorder;
    recorder.go_on = 2;
    update::watch_loop(h.handle(), recorder.seam());
    EXPECT_EQ(recorder.waits, (std::vector<std::chrono::seconds> { 20s, 21600s, 21600s }));
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(h.fake->updater_calls(), (Calls { "make", "remove leftovers", "make", "check", "make", "check" }));
    EXPECT_TRUE(h.fake->message_dialogs().empty());
}

TEST(UpdateWatch, AnInstallAsksOnceAndEndsTheThread)
{
    for (const bool restart_now : { false, true }) {
        Unstarted h;
        h.fake->script_updater(installs());
        h.fake->answer_message(restart_now);
        Recorder recorder;
        recorder.go_on = 5; // the thread would go on; it ends by itself after the install
        update::watch_loop(h.handle(), recorder.seam());
        // The install happens in the first round, and the loop ends without a second wait.
        EXPECT_EQ(recorder.waits, std::vector<std::chrono::seconds> { 20s }) << restart_now;
        EXPECT_TRUE(recorder.lines.empty());
        EXPECT_EQ(h.fake->updater_calls(),
            (Calls { "make", "remove leftovers", "make", "check", "download 0.1.37", "install 42 bytes" }));

        const auto dialogs = h.fake->message_dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "Update ready");
        EXPECT_EQ(dialogs[0].message,
            "Velnor Mail 0.1.37 is ready. Restart now to use it, or it starts next time you open Velnor Mail.");
        EXPECT_EQ(dialogs[0].ok_label, std::optional<std::string>("Restart now"));
        EXPECT_EQ(dialogs[0].cancel_label, std::optional<std::string>("Later"));
        EXPECT_EQ(dialogs[0].kind, shell::MessageDialog::Kind::Info);
        // The dialog has no parent window.
        EXPECT_EQ(dialogs[0].parent, std::nullopt);

        // The answer arrives on a thread of the dialog facility.
        h.fake->settle();
        // Only the "Restart now" answer restarts.
        EXPECT_EQ(h.fake->restarts(), restart_now ? 1 : 0);
        // Settling brings no second dialog.
        EXPECT_EQ(h.fake->message_dialogs().size(), 1u);
    }
}

TEST(UpdateWatch, ReleaseWaitsAndTheLine)
{
    const auto seam = update::real_seam();
    // These are the same waits the recorded tests above expect.
    EXPECT_EQ(seam.first_wait, 20s);
    EXPECT_EQ(seam.period, 21600s);
    // The line ends in a newline of its own.
    EXPECT_EQ(update::failure_line("x"), "Velnor Mail could not check for an update: x\n");
}
