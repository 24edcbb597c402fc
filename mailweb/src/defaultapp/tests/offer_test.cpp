/*
 * Drives the start-up offer on the fake shell through check_and_offer and its answers. It uses a
 * FakeServices database shared by pointer, executables and desktop entries built under a scratch
 * root, and a refusal marker kept under that same root. The fixture's helpers move the fake clock
 * to just before and just after WAIT_BEFORE_ASKING, so each test sees whether the offer dialog
 * appears and exactly when. One test runs the real xdg-mime implementation against a script placed
 * first on PATH, and the last starts the whole application to see its setup hook make the offer.
 */
#include "defaultapp/offer.hpp"

#include "app_test_support.hpp"
#include "fake_services.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using apptest::Harness;
using default_app::Situation;
using default_app::testing::FakeServices;

namespace {

const std::string OFFER = "This computer opens emails and email links in another app. Make Velnor Mail the default?";
const std::string SUCCESS = "Velnor Mail now opens your emails and email links.";
#ifdef __APPLE__
const std::string FAILURE = "Velnor Mail could not be made the default. In Finder, choose a file, Get Info, then Open "
                            "with and Change All.";
#else
// What a Linux user can do: the desktop's settings, or one `xdg-mime` line for every type claimed.
const std::string FAILURE_COMMAND
    = "xdg-mime default io.velnor.mail.desktop application/vnd.ms-outlook message/rfc822 x-scheme-handler/mailto";
// The failure text ends with the one command that registers all three types, built from the
// claim's MIME types and scheme in claim order.
const std::string FAILURE = "Velnor Mail could not be made the default. Choose Velnor Mail for email in your "
                            "desktop's default applications settings, or run:\n"
    + FAILURE_COMMAND;
#endif

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The application on the fake shell, with install trees and a marker place of its own.
struct OfferTest : ::testing::Test {
    Harness h;
    // The scratch root sits beside the fake's config root; each table case clears it with
    // remove_all before building its own files.
    std::filesystem::path root = h.fake->config_root().parent_path() / "offer";
    // The fixture and every Situation built from it share this fake, so the test can still inspect
    // calls after the offer copies the pointer.
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();

    // An executable at `relative` under the root; with `installed` its folder's sibling
    // share/applications holds the desktop entry.
    std::filesystem::path executable(const std::string& relative, bool installed)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "binary";
        if (installed) {
            // The entry goes two levels above the executable, so prefix/bin/velnor-mailweb gets
            // prefix/share/applications. The condition cases show that an install is recognised
            // only where that entry exists.
            const auto entries = path.parent_path().parent_path() / "share" / "applications";
            std::filesystem::create_directories(entries);
            std::ofstream(entries / "io.velnor.mail.desktop") << "[Desktop Entry]\n";
        }
        return path;
    }

    std::filesystem::path marker() const { return root / "data" / "io.velnor.mail" / "default-app-not-now"; }

    // Installed, never declined, another application the default.
    Situation installed()
    {
        services->set_handler("com.microsoft.outlook.msg", "other-mail.desktop");
        // The fields in declaration order are: no switch, the installed executable, the marker
        // under the root, and the shared fake as the handler database.
        return Situation { std::nullopt, executable("prefix/bin/velnor-mailweb", true), marker(), services };
    }

    // Runs the offer thread's work; answers whether the offer dialog showed, and exactly when
    // the wait had passed.
    bool offered(const Situation& situation)
    {
        const auto before = h.fake->message_dialogs().size();
        default_app::check_and_offer(h.handle(), situation);
        // Stepping the clock one millisecond short of the wait, then the last millisecond, pins
        // the dialog to exactly WAIT_BEFORE_ASKING.
        h.fake->advance(default_app::WAIT_BEFORE_ASKING - 1ms);
        EXPECT_EQ(h.fake->message_dialogs().size(), before) << "asked before the wait had passed";
        h.fake->advance(1ms);
        // An answer's own dialog may already follow it.
        const auto dialogs = h.fake->message_dialogs();
        // The dialog at index before is the offer itself; reading the last dialog instead could
        // pick up the answer's result dialog.
        return dialogs.size() > before && dialogs[before].message == OFFER;
    }

    // The offer answered with `make_default`; the dialogs shown after it.
    std::vector<shell::MessageDialog> answer(bool make_default, const Situation& situation)
    {
        // The reply is set before the offer is made, because the dialog opens inside offered().
        h.fake->answer_message(make_default);
        const auto before = h.fake->message_dialogs().size();
        EXPECT_TRUE(offered(situation));
        h.fake->settle();
        const auto dialogs = h.fake->message_dialogs();
        if (dialogs.size() <= before)
            return {};
        // Skips the offer dialog at index before. For example, with no earlier dialogs the offer
        // is at index 0 and any result dialogs start at index 1.
        return { dialogs.begin() + static_cast<std::ptrdiff_t>(before + 1), dialogs.end() };
    }
};

} // namespace

TEST_F(OfferTest, OfferDialogAfterTheWait)
{
    ASSERT_TRUE(offered(installed()));
    const auto dialog = h.fake->message_dialogs().front();
    EXPECT_EQ(dialog.title, "Default email app");
    EXPECT_EQ(dialog.message, OFFER);
    EXPECT_EQ(dialog.ok_label, "Make default");
    EXPECT_EQ(dialog.cancel_label, "Not now");
    EXPECT_EQ(dialog.parent, std::nullopt);
}

TEST_F(OfferTest, EveryConditionOfTheOffer)
{
    struct Case {
        const char* name;
        std::function<void(Situation&)> change;
        bool expected;
    };
    // Without the switch, each check on its own suppresses the offer. A missing marker place only
    // means nothing was declined. The switch, set even to empty text, overrides a development
    // path, a marker folder and an existing default all at once.
    const Case cases[] = {
        { "no executable path", [](Situation& s) { s.executable.reset(); }, false },
        { "a development build, installed all the same",
            [&](Situation& s) { s.executable = executable("x/target/debug/p/bin/velnor-mailweb", true); }, false },
        { "a release development build",
            [&](Situation& s) { s.executable = executable("x/target/release/p/bin/velnor-mailweb", true); }, false },
        { "outside an install",
            [&](Situation& s) { s.executable = executable("build/mailweb/src/app/velnor-mailweb", false); }, false },
        { "a bin folder without the desktop entry",
            [&](Situation& s) { s.executable = executable("bare/bin/velnor-mailweb", false); }, false },
        { "declined: a marker file",
            [&](Situation&) {
                std::filesystem::create_directories(marker().parent_path());
                std::ofstream(marker()) << "Not now\n";
            },
            false },
        { "declined: a folder at the marker's path", [&](Situation&) { std::filesystem::create_directories(marker()); },
            false },
        { "already the default for Outlook messages (mailto: elsewhere)",
            [&](Situation&) {
                // Matching ignores ASCII case and only the first kind is asked, so this counts as
                // already the default.
                services->set_handler("com.microsoft.outlook.msg", "IO.VELNOR.MAIL.DESKTOP");
                services->set_handler("com.apple.mail.email", "other-mail.desktop");
            },
            false },
        { "no place for a marker", [](Situation& s) { s.declined_file.reset(); }, true },
        { "the switch, empty, over every check",
            [&](Situation& s) {
                s.offer_switch = "";
                s.executable = executable("x/target/debug/velnor-mailweb", false);
                std::filesystem::create_directories(marker());
                services->set_handler("com.microsoft.outlook.msg", "io.velnor.mail.desktop");
            },
            true },
        { "the switch with a value",
            [](Situation& s) {
                s.offer_switch = "1";
                s.executable.reset();
            },
            true },
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        // Each case needs a new fake, because installed() writes its default handler into whatever
        // services points at, and the change lambdas read it too.
        services = std::make_shared<FakeServices>();
        Situation situation = installed();
        c.change(situation);
        EXPECT_EQ(offered(situation), c.expected) << c.name;
    }
}

TEST_F(OfferTest, SwitchSkipsTheHandlerQuery)
{
    Situation situation = installed();
    // With the switch set, check_and_offer never calls worth_asking, so the fake sees no handler
    // query.
    situation.offer_switch = "";
    ASSERT_TRUE(offered(situation));
    EXPECT_TRUE(services->calls().empty());
}

TEST_F(OfferTest, NotNowWritesTheMarkerAndShowsNothingMore)
{
    EXPECT_TRUE(answer(false, installed()).empty());
    EXPECT_EQ(read_file(marker()), "Not now\n");
    // The single call is is_default's query from the checks; refusing registers nothing.
    EXPECT_EQ(services->calls().size(), 1u) << "only the query, no registration";
}

TEST_F(OfferTest, NotNowWithoutAPlaceForTheMarkerRecordsNothing)
{
    Situation situation = installed();
    situation.declined_file.reset();
    h.fake->answer_message(false);
    ASSERT_TRUE(offered(situation));
    h.fake->settle();
    // Only the offer dialog appears: a refusal shows no dialog of its own, and with no marker path
    // nothing is created under the root.
    EXPECT_EQ(h.fake->message_dialogs().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root / "data"));
}

TEST_F(OfferTest, NotNowThatCannotBeRecordedIsLogged)
{
    // A file where the marker's folder should be: the marker cannot be written.
    std::filesystem::create_directories(root / "data");
    // This file takes the name of the marker's folder, so create_directories fails silently and
    // replace_file then fails. on_answer still shows nothing, and the failure goes to the page
    // log.
    std::ofstream(root / "data" / "io.velnor.mail") << "in the way";
    EXPECT_TRUE(answer(false, installed()).empty());
    const std::string log = read_file(h.home / ".local/state/io.velnor.mail/page.log");
    EXPECT_NE(log.find("The default-app refusal was not recorded: Not a directory (os error 20)"), std::string::npos)
        << log;
}

TEST_F(OfferTest, MakeDefaultResults)
{
    struct Case {
        const char* name;
        std::vector<std::string> failing;
        std::string message;
        bool marker_stays;
    };
    // The failure text appears only when every kind fails. Any success, even one of three, counts
    // as success and removes the earlier marker.
    const Case cases[] = {
        { "all registered", {}, SUCCESS, false },
        { "only mailto: failed", { "mailto" }, SUCCESS, false },
        { "two failed", { "mailto", "com.apple.mail.email" }, SUCCESS, false },
        { "all failed", { "mailto", "com.apple.mail.email", "com.microsoft.outlook.msg" }, FAILURE, true },
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        services = std::make_shared<FakeServices>();
        for (const auto& what : c.failing)
            services->fail(what);
        // A marker from an earlier "Not now"; the switch asks all the same.
        std::filesystem::create_directories(marker().parent_path());
        std::ofstream(marker()) << "Not now\n";
        Situation situation = installed();
        situation.offer_switch = "";

        const auto shown = answer(true, situation);
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].title, "Default email app") << c.name;
        EXPECT_EQ(shown[0].message, c.message) << c.name;
        EXPECT_EQ(shown[0].ok_label, std::nullopt) << c.name;
        EXPECT_EQ(shown[0].cancel_label, std::nullopt) << c.name;
        EXPECT_EQ(std::filesystem::exists(marker()), c.marker_stays) << c.name;
        // The switch skips the query, so all three logged calls are registrations.
        EXPECT_EQ(services->calls().size(), 3u) << c.name; // three registrations, each once
    }
}

// The system's handler database through an `xdg-mime` that ends with success yet changes
// nothing, as it does when the installed desktop entry lies outside its data folders.
TEST_F(OfferTest, MakeDefaultThatChangedNothingShowsTheFailureAndKeepsTheMarker)
{
    const auto bin = root / "bin";
    std::filesystem::create_directories(bin);
    const auto calls = root / "xdg-mime-calls";
    // The script logs each default call's arguments, answers every query with a foreign handler
    // and always exits 0. Each registration therefore reports success, yet the follow-up query
    // shows it did not take.
    std::ofstream(bin / "xdg-mime") << "#!/bin/sh\n[ \"$1\" = default ] && echo \"$@\" >> '" << calls.string()
                                    << "'\n[ \"$1\" = query ] && echo other-mail.desktop\nexit 0\n";
    std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The script's folder goes first so that it is found before any installed xdg-mime.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    std::filesystem::create_directories(marker().parent_path());
    std::ofstream(marker()) << "Not now\n";
    Situation situation = installed();
    situation.offer_switch = "";
    // The real implementation replaces the fake here, held with a no-op deleter in the same way
    // Situation::current holds it.
    situation.services = std::shared_ptr<const default_app::sys::Services>(
        &default_app::sys::system(), [](const default_app::sys::Services*) {});

    const auto shown = answer(true, situation);
    // PATH is restored before any assertion, because a failing ASSERT would return early and leave
    // the script on PATH.
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, FAILURE);
    EXPECT_EQ(read_file(marker()), "Not now\n");
#ifndef __APPLE__
    // The line the text gives registers, in one run, the types the application tried one by one.
    std::string tried = "xdg-mime default io.velnor.mail.desktop";
    std::istringstream lines(read_file(calls));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with("default io.velnor.mail.desktop ")) << line;
        // rfind keeps the last word together with its leading space: the line "default
        // io.velnor.mail.desktop message/rfc822" adds " message/rfc822".
        tried += line.substr(line.rfind(' '));
    }
    EXPECT_EQ(tried, FAILURE_COMMAND);
#endif
}

TEST(OfferFromSetup, TheSetupHookStartsTheOffer)
{
    Harness h({}, apptest::SERVICE, false);
    const auto data = h.home / "data";
    // The marker goes under this folder, so the final check knows where the refusal lands.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The switch makes even this test program, which lies in no install, ask.
    setenv("VELNOR_DEFAULT_APP_OFFER", "", 1);
    h.run();
    // Each poll advances the fake clock by one second, until the offer dialog shows.
    const bool asked = h.fake->wait_until([&] {
        h.fake->advance(1s);
        return !h.fake->message_dialogs().empty();
    });
    // The switch is cleared before the assertion, so a failure still leaves it unset for later
    // tests.
    unsetenv("VELNOR_DEFAULT_APP_OFFER");
    ASSERT_TRUE(asked);
    EXPECT_EQ(h.fake->message_dialogs()[0].message, OFFER);
    // Unanswered, the fake's dialog closes: "Not now".
    h.fake->settle();
    EXPECT_EQ(read_file(data / "io.velnor.mail" / "default-app-not-now"), "Not now\n");
    unsetenv("XDG_DATA_HOME");
}
