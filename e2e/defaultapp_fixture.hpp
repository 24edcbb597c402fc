#pragma once

// The default-app offer's fixture, shared by its end-to-end tests and by the figures measured of
// it: the application installed with `cmake --install` into a temporary prefix (the release
// layout plus the end-to-end binary), with private XDG folders, the system's own `xdg-mime`
// keeping the handlers in them, and another mail application the user's default. Its targets
// define VELNOR_CMAKE and VELNOR_E2E_BUILD, the build the copy is installed from.

#include "app_test.hpp"

#include <velnor/testing/scratch_folder.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Longer than the offer's wait of 4 s after start-up, with room for a slow start.
inline constexpr auto NO_OFFER_WATCH = 10s;
inline const std::string OFFER_TITLE = "^Default email app$";
inline const char* const HANDLED_TYPES[]
    = { "x-scheme-handler/mailto", "message/rfc822", "application/vnd.ms-outlook" };

inline const char* const OFFER_DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: the default-app offer</p>)";

class DefaultAppE2E : public BuiltInServiceTest {
protected:
    // One installed copy for the test program: the release layout, then the end-to-end binary
    // added to it.
    static void SetUpTestSuite()
    {
        s_prefix_folder = std::make_unique<velnor::testing::ScratchFolder>("velnor-prefix");
        s_prefix = s_prefix_folder->path();
        const auto env = current_environment();
        run({ VELNOR_CMAKE, "--install", VELNOR_E2E_BUILD, "--prefix", s_prefix.string() }, env);
        run({ VELNOR_CMAKE, "--install", VELNOR_E2E_BUILD, "--prefix", s_prefix.string(), "--component", "e2e" }, env);
    }

    static void TearDownTestSuite()
    {
        // Kept for a person to look at, as the sandboxes are.
        if (std::getenv("VELNOR_E2E_KEEP"))
            static_cast<void>(s_prefix_folder.release());
        s_prefix_folder.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::is_regular_file(s_prefix / "bin" / "velnor-mailweb-e2e")) << "no installed copy";
        ASSERT_TRUE(std::filesystem::is_regular_file(s_prefix / "share" / "applications" / "io.velnor.mail.desktop"));
        ASSERT_NO_FATAL_FAILURE(BuiltInServiceTest::SetUp());
        service->at("/dashboard/mail", OFFER_DASHBOARD);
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

    // The offer dialog of a fresh launch of the installed copy.
    std::string offer_dialog()
    {
        launch_installed();
        return wait_window(OFFER_TITLE, LOAD_LIMIT);
    }

    // Watches a launch from its start until the offer's wait is long past: no offer shows.
    void expect_no_offer()
    {
        ASSERT_FALSE(wait_window("^Velnor Mail [0-9.]+$", LOAD_LIMIT).empty()) << "the mailbox did not open";
        const auto left = NO_OFFER_WATCH - (Clock::now() - started);
        EXPECT_EQ(wait_window(OFFER_TITLE, std::chrono::duration_cast<std::chrono::milliseconds>(left)), "");
    }

    inline static std::unique_ptr<velnor::testing::ScratchFolder> s_prefix_folder;
    inline static std::filesystem::path s_prefix;
    std::unique_ptr<Driver> app;
    Clock::time_point started;
};

} // namespace e2e
