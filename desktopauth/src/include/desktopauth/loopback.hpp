#pragma once

// A one-shot HTTP endpoint on 127.0.0.1 to which the system browser comes back after the user has
// signed in. The sign-in thread binds it, puts its port into the browser URL, then blocks in
// wait_for_code until a callback, the deadline, a stop or a listener failure.
//
// Any local process can connect, so every connection is untrusted: its request line is bounded
// in length and in the total time it may hold the listener, and only a line carrying the flow's
// state ends the wait.

#include "desktopauth/callback.hpp"
#include "velnor/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace desktopauth {

// Nanoseconds on the system's uptime clock, which stands still while the computer sleeps, so a
// suspended laptop does not find its sign-in expired on waking.
std::chrono::nanoseconds uptime_now();

// The timings of a wait. The defaults are the production values; tests shorten them and replace
// the clock and the idle sleep so that nothing waits for seconds.
struct WaitSettings {
    std::chrono::nanoseconds longest_wait = std::chrono::seconds(600);
    std::chrono::nanoseconds idle_pause = std::chrono::milliseconds(100);
    // For each read of a request line.
    std::chrono::nanoseconds receive_timeout = std::chrono::seconds(5);
    // For reading the whole request line, so a peer that sends one byte just inside each
    // receive time-out cannot keep the listener for hours.
    std::chrono::nanoseconds line_time_limit = std::chrono::seconds(10);
    std::function<std::chrono::nanoseconds()> now = uptime_now;
    std::function<void(std::chrono::nanoseconds)> sleep
        = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
};

// Request lines longer than this, line feed included, are closed without an answer.
inline constexpr std::size_t request_line_limit = 8192;

// How a wait ended: a sign-in code, or a sentence for the user. The empty sentence means the flow
// was stopped and nothing is shown.
struct WaitOutcome {
    enum class Kind { Code, Message };

    Kind kind = Kind::Message;
    std::string text;

    static WaitOutcome code(std::string value) { return { Kind::Code, std::move(value) }; }
    static WaitOutcome message(std::string value) { return { Kind::Message, std::move(value) }; }
    bool stopped() const { return kind == Kind::Message && text.empty(); }

    bool operator==(const WaitOutcome&) const = default;
};

class Loopback {
public:
    // A listener on 127.0.0.1 at a port the system chooses, or "This computer would not let the
    // app wait for the browser.".
    static velnor::Result<Loopback> bind();

    // Blocks until a callback is accepted or refused, 600 s pass on the uptime clock, `cancel` is
    // set, or the listener fails. `cancel` is read once per pass, so a stop takes effect within
    // one idle pause while no connection is being served. The listener is closed on return.
    // Connections are served one at a time; each gets its answer page or, when it cannot be read,
    // none.
    static WaitOutcome wait_for_code(
        Loopback loopback, std::string_view expected_state, const std::atomic<bool>& cancel);
    static WaitOutcome wait_for_code(Loopback loopback, std::string_view expected_state,
        const std::atomic<bool>& cancel, const WaitSettings& settings);

    std::uint16_t port() const { return m_port; }

    Loopback(Loopback&& other) noexcept;
    Loopback& operator=(Loopback&& other) noexcept;
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;
    ~Loopback();

private:
    Loopback(int listener, std::uint16_t port)
        : m_listener(listener)
        , m_port(port)
    {
    }
    void close();

    int m_listener = -1;
    std::uint16_t m_port = 0;
};

} // namespace desktopauth
