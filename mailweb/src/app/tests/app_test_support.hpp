#pragma once

// Drives the whole application on the fake shell.

#include "app/start.hpp"
#include "core/state.hpp"
#include "shell/fake/fake.hpp"

#include <gtest/gtest.h>

namespace apptest {

inline constexpr const char* SERVICE = "https://mail.test";
// From the build settings the tests were built with: the built-in address's origin, and the
// version the application names itself with.
inline constexpr const char* SERVICE_ORIGIN = VELNOR_TEST_SERVICE_ORIGIN;
inline constexpr const char* VERSION = VELNOR_TEST_VERSION;

struct Harness {
    std::shared_ptr<shell::fake::FakeBackend> fake = shell::fake::FakeBackend::create();
    std::optional<shell::App> app;

    // Builds the application with these launch arguments (after the program path).
    explicit Harness(std::vector<std::string> args = {}, const char* server = SERVICE, bool run = true);
    ~Harness();

    // Runs the event loop: launch open requests, then the setup hook.
    void run();
    // Setup, then the first-window timer: "mail" exists after this.
    void start_with_mailbox();

    shell::fake::FakeWindow* window(const std::string& label) { return fake->find(label); }
    shell::App& handle() { return *app; }
    // The events sent so far with this name.
    std::vector<shell::fake::Emitted> events(const std::string& name);

    std::filesystem::path home;
};

} // namespace apptest
