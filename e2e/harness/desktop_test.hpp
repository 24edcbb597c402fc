#pragma once

// The set-up every end-to-end test on the display shares: a private sandbox, a private Xvfb
// display (with openbox unless the fixture says otherwise), the environment a program started
// there gets, and the display's windows seen through that environment.

#include "harness.hpp"

#include <gtest/gtest.h>

namespace e2e {

class DesktopTest : public ::testing::Test {
protected:
    // Pages load in seconds, but a busy machine (a parallel build) can hold WebKit back.
    static constexpr std::chrono::milliseconds WINDOW_LIMIT = 20s;

    void SetUp() override
    {
        ASSERT_FALSE(sandbox.root().empty()) << "no sandbox";
        display = std::make_unique<Display>(window_manager());
        ASSERT_TRUE(display->ok()) << "Xvfb did not start";
    }

    virtual bool window_manager() const { return true; }
    // What a program started for the test gets: the sandbox's environment on this display.
    // Fixtures with a session bus or an installed copy add to it.
    virtual Environment env() const { return sandbox.environment(display->name()); }

    std::vector<std::string> windows(const std::string& title, bool visible_only = true) const
    {
        return e2e::windows(env(), title, visible_only);
    }
    std::vector<std::string> wait_windows(
        const std::string& title, std::size_t count = 1, std::chrono::milliseconds limit = WINDOW_LIMIT) const
    {
        return e2e::wait_windows(env(), title, count, limit);
    }
    std::string wait_window(
        const std::string& title, std::chrono::milliseconds limit = WINDOW_LIMIT, const std::string& besides = "") const
    {
        return e2e::wait_window(env(), title, limit, besides);
    }
    std::string wait_active_window(const std::string& expected, std::chrono::milliseconds limit = WINDOW_LIMIT) const
    {
        return e2e::wait_active_window(env(), expected, limit);
    }
    std::string screenshot(const std::string& file_name) const { return e2e::screenshot(env(), file_name); }

    Sandbox sandbox;
    std::unique_ptr<Display> display;
};

// Two loopback test services as well: `a`, on the port `service_port` names (any free one
// unless a fixture serves a fixed address, such as the built-in one of an end-to-end build),
// and `b`, another origin on any free port.
class TwoServicesTest : public DesktopTest {
protected:
    virtual int service_port() const { return 0; }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DesktopTest::SetUp());
        a = std::make_unique<Service>(service_port());
        ASSERT_GT(a->port(), 0) << "the test service's port is taken";
        b = std::make_unique<Service>();
        ASSERT_GT(b->port(), 0);
    }

    // The page with "{A}" and "{B}" standing for the two services' origins.
    std::string fill(const std::string& html) const
    {
        return replace_all(replace_all(html, "{A}", a->origin()), "{B}", b->origin());
    }

    std::unique_ptr<Service> a;
    std::unique_ptr<Service> b; // another origin
};

} // namespace e2e
