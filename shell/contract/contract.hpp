#pragma once

// The contract every backend keeps, written once as tests on the shell interface. Each backend's
// test binary runs the same rows with a rig of its own: the backend under test, and the parts a
// page, a person and a web server play, which only the rig knows how to act out there. A row
// that passes on one backend and fails on another is a drift the application would not see in
// its own tests.

#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shell::contract {

// What a page's call came back with: the resolved value, or the value it was rejected with.
struct CallAnswer {
    bool resolved = false;
    Json value;
};

CallAnswer answer_of(const Responder::Answer& answer);

// "https://host:8443/path" -> "https://host:8443"; documents without an origin of their own
// (data:, about:) -> "null", as the engine sends it.
std::string origin_of(const std::string& url);

class Rig {
public:
    virtual ~Rig() = default;

    // A page of an origin other than the local pages', served by the rig; and an address on the
    // same origin whose response is a download.
    virtual std::string other_page_url() const = 0;
    virtual std::string download_url() const = 0;

    // Installs the registrations and the context on a fresh backend and starts its loop.
    virtual void start(Builder builder, std::shared_ptr<const Context> context) = 0;
    virtual Backend& backend() = 0;

    // Runs the event loop until `done` holds; false when a generous bound passed first.
    virtual bool wait_until(const std::function<bool()>& done) = 0;

    // Builds a window, and navigates one, as the application does; the rig plays the web engine's
    // part where the backend has none.
    virtual Result<Window> build(WindowConfig config) = 0;
    virtual void navigate(const std::string& label, const std::string& url) = 0;

    // The window's page calls a command through the page API, from the page's own origin.
    virtual CallAnswer call(const std::string& label, const std::string& command, const Json& args) = 0;
    // A call that carries no origin at all. No page can send one, so the rig hands it to the
    // bridge's entry as a backend would.
    virtual CallAnswer call_without_origin(const std::string& label, const std::string& command) = 0;
    // The window's page listens for `event` and keeps what it hears.
    virtual CallAnswer listen(const std::string& label, const std::string& event) = 0;
    // What the window's current page heard, "event payload" in order.
    virtual std::vector<std::string> heard(const std::string& label) = 0;

    // The page sends itself to `url` from a script.
    virtual void page_navigates(const std::string& label, const std::string& url) = 0;
    // The page goes to download_url(): a load starts, and its response becomes a download.
    virtual void load_becomes_download(const std::string& label) = 0;

    // Whether the window-state facility wrote down the state of `label` when it closed.
    virtual bool state_saved(const std::string& label) = 0;
};

using RigFactory = std::function<std::unique_ptr<Rig>()>;

struct BackendUnderTest {
    const char* name;
    RigFactory make;
};
inline void PrintTo(const BackendUnderTest& backend, std::ostream* out) { *out << backend.name; }

class Contract : public ::testing::TestWithParam<BackendUnderTest> {
protected:
    void SetUp() override { m_rig = GetParam().make(); }
    void TearDown() override { m_rig.reset(); }

    // Starts the backend with the contract's commands, pages and permission table.
    void start(std::optional<WindowStateSettings> window_state = {});
    Rig& rig() { return *m_rig; }
    Backend& backend() { return m_rig->backend(); }

    // Builds a window showing `url` and waits until its first page has loaded.
    Result<Window> open(
        const std::string& label, const std::string& url, const std::function<void(WindowConfig&)>& adjust = {});
    // Navigates a window and waits until the new page has loaded.
    void go(const std::string& label, const std::string& url);
    // Waits until the window's page heard at least `count` events.
    std::vector<std::string> hear(const std::string& label, std::size_t count);

private:
    std::unique_ptr<Rig> m_rig;
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> m_loads
        = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
};

std::string contract_name(const ::testing::TestParamInfo<BackendUnderTest>& info);

} // namespace shell::contract
