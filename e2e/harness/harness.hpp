#pragma once

// What the end-to-end tests run against: a private Xvfb display (with openbox when a window
// manager is needed), a loopback HTTPS test service, a stub `xdg-open` first on PATH, private
// home and XDG folders, and the program under test with its output read line by line; and what
// the tests do on that display through xdotool.

#include "loopback_service.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using loopback::bind_loopback;
using loopback::Clock;
using loopback::Lines;
using loopback::replace_all;
// A program's environment, one "NAME=value" an entry.
using Environment = std::vector<std::string>;

class Display {
public:
    explicit Display(bool window_manager);
    ~Display();
    const std::string& name() const { return m_name; }
    bool ok() const { return !m_name.empty(); }

private:
    std::string m_name;
    int m_xvfb = -1;
    int m_openbox = -1;
};

// The loopback test service, with the harness's own certificate unless told otherwise: the one
// the end-to-end builds trust.
class Service : public loopback::Service {
public:
    using loopback::Service::Service;
    explicit Service(int port = 0);
};

class Driver {
public:
    Driver(const std::vector<std::string>& args, const Environment& env, const std::string& cwd = "");
    ~Driver();
    Lines& output() { return m_output; }
    // The exit status once the process ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void terminate();
    // The process id of the program, -1 when it could not start.
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_stdout = -1;
    std::thread m_reader;
    Lines m_output;
    std::optional<int> m_status;
};

// A temporary tree: home, XDG folders, runtime folder and a bin folder with the stub opener.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const std::filesystem::path& root() const { return m_root; }
    Environment environment(const std::string& display) const;
    std::vector<std::string> opened(); // what the stub xdg-open was given, one line per call
    // What the stub opener was given once `done` holds for it, else when `limit` passed.
    std::vector<std::string> opened_until(
        const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit);

private:
    std::filesystem::path m_root;
};

// The test process's own environment.
Environment current_environment();

// ---- text ---------------------------------------------------------------------------------------

// A whole file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The text without its trailing line feeds and spaces.
std::string trimmed(std::string text);
// The text's lines, empty ones left out.
std::vector<std::string> lines_of(const std::string& text);

// ---- processes ----------------------------------------------------------------------------------

// Resident bytes of a process ("VmRSS:" of /proc/PID/status); none for a process that is gone
// or has no memory of its own.
std::optional<std::uint64_t> resident(int pid);
// The number of threads of a process ("Threads:"); none for a process that is gone.
std::optional<std::uint64_t> threads(int pid);

// The largest value `sample` gave, sampled every `every` on a thread of its own from
// construction until destruction.
class Peak {
public:
    explicit Peak(std::function<std::uint64_t()> sample, std::chrono::milliseconds every = 20ms);
    ~Peak();
    Peak(const Peak&) = delete;
    Peak& operator=(const Peak&) = delete;
    std::uint64_t value() const { return m_peak.load(); }

private:
    std::atomic<std::uint64_t> m_peak { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// The largest resident size of a process, sampled every 50 ms (a figure for reports, never for
// assertions).
class PeakResident : public Peak {
public:
    explicit PeakResident(int pid);
    std::uint64_t bytes() const { return value(); }
};

// Runs a program to completion and returns its standard output.
std::string run(const std::vector<std::string>& argv, const Environment& env);

// ---- the display, through xdotool ---------------------------------------------------------------

// The windows whose title matches `title` (a regular expression), the visible ones only unless
// told otherwise.
std::vector<std::string> windows(const Environment& env, const std::string& title, bool visible_only = true);
// The visible ones, polled until there are at least `count` or `limit` passed; the last seen.
std::vector<std::string> wait_windows(
    const Environment& env, const std::string& title, std::size_t count, std::chrono::milliseconds limit);
// The first visible one other than `besides`, or "" when none showed within `limit`.
std::string wait_window(
    const Environment& env, const std::string& title, std::chrono::milliseconds limit, const std::string& besides = "");
// The active window once it is `expected`, else the last one seen when `limit` passed.
std::string wait_active_window(const Environment& env, const std::string& expected, std::chrono::milliseconds limit);
// A picture of the whole screen, kept in the build tree for a person to look at; its path.
std::string screenshot(const Environment& env, const std::string& file_name);

} // namespace e2e
