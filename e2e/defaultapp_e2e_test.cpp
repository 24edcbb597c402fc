// End-to-end tests of the default-app offer: the application installed with `cmake --install`
// into a temporary prefix (the release layout plus the end-to-end binary), on a private Xvfb
// display with openbox, with private XDG folders, and the system's own `xdg-mime` keeping
// the handlers in them.

#include "app_test.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

using namespace e2e;

namespace {

// Longer than the offer's wait of 4 s after start-up, with room for a slow start.
constexpr auto NO_OFFER_WATCH = 10s;
const std::string OFFER_TITLE = "^Default email app$";
const char* const HANDLED_TYPES[] = { "x-scheme-handler/mailto", "message/rfc822", "application/vnd.ms-outlook" };

const char* DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: the default-app offer</p>)";

class DefaultAppE2E : public AppDesktopTest {
protected:
    // One installed copy for the test program: the release layout, then the end-to-end binary
    // added to it.
    static void SetUpTestSuite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velnor-prefix-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        s_prefix = pattern;
        const auto env = current_environment();
        run({ VELNOR_CMAKE, "--install", VELNOR_E2E_BUILD, "--prefix", s_prefix.string() }, env);
        run({ VELNOR_CMAKE, "--install", VELNOR_E2E_BUILD, "--prefix", s_prefix.string(), "--component", "e2e" }, env);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        if (!s_prefix.empty() && !std::getenv("VELNOR_E2E_KEEP"))
            std::filesystem::remove_all(s_prefix, ignored);
    }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::is_regular_file(s_prefix / "bin" / "velnor-mailweb-e2e")) << "no installed copy";
        ASSERT_TRUE(std::filesystem::is_regular_file(s_prefix / "share" / "applications" / "io.velnor.mail.desktop"));
        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        service = std::make_unique<Service>(VELNOR_E2E_PORT);
        ASSERT_EQ(service->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        service->at("/dashboard/mail", DASHBOARD);
        another_default();
    }

    // Another mail application, the user's default for the three types. Without one, the
    // installed desktop entry is itself what `xdg-mime` answers, and the copy never asks.
    void another_default()
    {
        const auto entries = sandbox.root() / "data" / "applications";
        std::filesystem::create_directories(entries);
        std::ofstream(entries / "other-mail.desktop")
            << "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=true %u\nMimeType="
            << "x-scheme-handler/mailto;message/rfc822;application/vnd.ms-outlook;\n";
        for (const char* type : HANDLED_TYPES) {
            run({ "xdg-mime", "default", "other-mail.desktop", type }, env());
            ASSERT_EQ(handler_of(type), "other-mail.desktop") << type;
        }
    }

    // The sandbox's environment as a user of the installed copy has it: the prefix's programs
    // on PATH and its desktop entries among the data folders.
    Environment env() const override
    {
        auto env = sandbox.environment(display->name());
        for (auto& entry : env) {
            if (entry.rfind("PATH=", 0) == 0)
                entry = "PATH=" + (s_prefix / "bin").string() + ":" + entry.substr(5);
        }
        env.push_back("XDG_DATA_DIRS=" + (s_prefix / "share").string() + ":/usr/local/share:/usr/share");
        return env;
    }

    std::filesystem::path marker() const { return sandbox.root() / "data" / "io.velnor.mail" / "default-app-not-now"; }

    void launch_program(const std::string& program)
    {
        app = launch({}, { .program = program });
        started = Clock::now();
    }
    void launch_installed() { launch_program((s_prefix / "bin" / "velnor-mailweb-e2e").string()); }

    void press(const std::string& window, const std::vector<std::string>& keys)
    {
        run({ "xdotool", "windowactivate", "--sync", window }, env());
        std::this_thread::sleep_for(300ms);
        for (const auto& key : keys)
            run({ "xdotool", "key", "--clearmodifiers", key }, env());
    }

    std::string handler_of(const std::string& type)
    {
        return trimmed(run({ "xdg-mime", "query", "default", type }, env()));
    }

    // The offer dialog of a fresh launch of the installed copy; reports when it showed.
    std::string offer_dialog()
    {
        launch_installed();
        const auto dialog = wait_window(OFFER_TITLE, LOAD_LIMIT);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (!dialog.empty()) {
            std::cout << "the offer showed " << after.count() << " ms after the launch" << std::endl;
            RecordProperty("offer_shown_after_ms", std::to_string(after.count()));
        }
        return dialog;
    }

    // Watches a launch from its start until the offer's wait is long past: no offer shows.
    void expect_no_offer()
    {
        ASSERT_FALSE(wait_window("^Velnor Mail [0-9.]+$", LOAD_LIMIT).empty()) << "the mailbox did not open";
        const auto left = NO_OFFER_WATCH - (Clock::now() - started);
        EXPECT_EQ(wait_window(OFFER_TITLE, std::chrono::duration_cast<std::chrono::milliseconds>(left)), "");
    }

    static std::filesystem::path s_prefix;
    std::unique_ptr<Service> service;
    std::unique_ptr<Driver> app;
    Clock::time_point started;
};

std::filesystem::path DefaultAppE2E::s_prefix;

} // namespace

TEST_F(DefaultAppE2E, MakeDefaultRegistersTheInstalledCopyForMailLinksAndEmailFiles)
{
    const auto offer = offer_dialog();
    ASSERT_FALSE(offer.empty()) << "no offer";
    screenshot("default-app-offer.png");

    // "Make default" is the dialog's default button.
    press(offer, { "Return" });
    const auto result = wait_window(OFFER_TITLE, LOAD_LIMIT, offer);
    ASSERT_FALSE(result.empty()) << "no result dialog";
    screenshot("default-app-made-default.png");
    for (const char* type : HANDLED_TYPES)
        EXPECT_EQ(handler_of(type), "io.velnor.mail.desktop") << type;
    EXPECT_FALSE(std::filesystem::exists(marker()));

    press(result, { "Return" });
    EXPECT_EQ(wait_window(OFFER_TITLE, 2s), "") << "the result dialog stayed";
}

TEST_F(DefaultAppE2E, NotNowIsRememberedAndTheNextLaunchDoesNotAsk)
{
    const auto offer = offer_dialog();
    ASSERT_FALSE(offer.empty()) << "no offer";
    // The focus starts on "Make default"; "Not now" is the button before it.
    press(offer, { "shift+Tab" });
    screenshot("default-app-not-now.png");
    run({ "xdotool", "key", "--clearmodifiers", "space" }, env());
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until && !std::filesystem::exists(marker());)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(marker()), "Not now\n");
    EXPECT_EQ(wait_window(OFFER_TITLE, 2s), "") << "a second dialog after Not now";
    for (const char* type : HANDLED_TYPES)
        EXPECT_EQ(handler_of(type), "other-mail.desktop") << type;
    app->terminate();

    launch_installed();
    expect_no_offer();
}

TEST_F(DefaultAppE2E, TheBuildTreeBinaryNeverOffers)
{
    launch_program(VELNOR_E2E_APP);
    expect_no_offer();
    EXPECT_FALSE(std::filesystem::exists(marker()));
}
