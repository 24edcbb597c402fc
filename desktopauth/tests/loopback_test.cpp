#include "desktopauth/loopback.hpp"
#include "expected_answers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// These tests use real sockets on 127.0.0.1. The waits run with short time-outs and idle
// pauses; the production values are checked on their own.

namespace {

using namespace std::chrono_literals;
using desktopauth::Loopback;
using desktopauth::WaitOutcome;
using desktopauth::WaitSettings;

constexpr std::string_view state = "Zq3-_x9Yb2Kc8Vd1We7Ua0Tf6Sg5Rh4Q";
const std::string good_callback = "GET /callback?state=" + std::string(state)
    + "&code=c0de-_Z HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n\r\n";
const std::string too_long = "Signing in took too long. Press Sign in to try again.";

WaitSettings quick_settings()
{
    WaitSettings settings;
    settings.idle_pause = 2ms;
    settings.receive_timeout = 200ms;
    settings.line_time_limit = 400ms;
    return settings;
}

// A client connection to the listener, closed when it goes out of scope.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        m_connect_error = errno;
        // A safety net so that a broken listener fails the test instead of hanging it.
        timeval limit { 20, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    int connect_error() const { return m_connect_error; }

    // The peer may close first; later sends then fail, which these tests expect.
    void send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void finish_sending() { ::shutdown(m_fd, SHUT_WR); }

    // Everything the listener answers, up to its close (an orderly close or a reset).
    std::string receive_all()
    {
        std::string received;
        char buffer[4096];
        while (true) {
            ssize_t count = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                return received;
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }

    std::string request(std::string_view bytes)
    {
        send(bytes);
        return receive_all();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    int m_connect_error = 0;
};

// A wait running on its own thread, as the sign-in thread runs it. Stopped and joined on
// destruction, so a failing test never leaves it behind.
class Waiting {
public:
    explicit Waiting(WaitSettings settings = quick_settings())
    {
        auto loopback = Loopback::bind();
        if (!loopback.ok()) {
            ADD_FAILURE() << loopback.error().message;
            return;
        }
        m_port = loopback->port();
        m_outcome = std::async(
            std::launch::async, [this, loopback = std::move(*loopback), settings = std::move(settings)]() mutable {
                return Loopback::wait_for_code(std::move(loopback), state, m_cancel, settings);
            });
    }
    ~Waiting()
    {
        m_cancel = true;
        if (m_outcome.valid())
            m_outcome.wait();
    }

    std::uint16_t port() const { return m_port; }
    void cancel() { m_cancel = true; }
    WaitOutcome outcome() { return m_outcome.get(); }

private:
    std::atomic<bool> m_cancel = false;
    std::uint16_t m_port = 0;
    std::future<WaitOutcome> m_outcome;
};

TEST(Loopback, BindsItsOwnPortOnLoopback)
{
    auto first = Loopback::bind();
    auto second = Loopback::bind();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first->port(), 0);
    EXPECT_NE(first->port(), second->port());
    Client client(first->port());
    EXPECT_TRUE(client.connected());
}

TEST(Loopback, ProductionTimingsAreTheDefaults)
{
    WaitSettings settings;
    EXPECT_EQ(settings.longest_wait, 600s);
    EXPECT_EQ(settings.idle_pause, 100ms);
    EXPECT_EQ(settings.receive_timeout, 5s);
    EXPECT_EQ(settings.line_time_limit, 10s);
    EXPECT_EQ(desktopauth::request_line_limit, 8192u);
}

TEST(Loopback, FaviconThenCallback)
{
    Waiting waiting;
    EXPECT_EQ(
        Client(waiting.port()).request("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), expected::not_found);
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

TEST(Loopback, RefusedCallbackEndsTheWaitWithItsSentence)
{
    Waiting waiting;
    EXPECT_EQ(
        Client(waiting.port()).request("GET /callback?state=other&code=abc HTTP/1.1\r\n\r\n"), expected::wrong_window);
    EXPECT_EQ(waiting.outcome(),
        WaitOutcome::message("This sign in was not started by this window of Velnor Mail. Start again from the app."));
}

// A peer that ends its stream at once sends the empty line, which is judged like any other.
TEST(Loopback, PeerThatClosesAtOnceGetsTheNotFoundPage)
{
    Waiting waiting;
    Client half_closed(waiting.port());
    half_closed.finish_sending();
    EXPECT_EQ(half_closed.receive_all(), expected::not_found);
    {
        // Gone before its answer: the write fails, and the wait goes on.
        Client gone(waiting.port());
        ASSERT_TRUE(gone.connected());
    }
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

// The end of the stream also ends a line that has no line feed.
TEST(Loopback, LineEndedByTheStreamIsJudged)
{
    Waiting waiting;
    Client client(waiting.port());
    client.send("GET /callback?state=" + std::string(state) + "&code=abc");
    client.finish_sending();
    EXPECT_EQ(client.receive_all(), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("abc"));
}

// Connections that are not served end nothing: the next good callback still succeeds.
TEST(Loopback, SilentPeerIsClosedWithoutAnswer)
{
    Waiting waiting;
    Client silent(waiting.port());
    EXPECT_EQ(silent.receive_all(), "");
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

TEST(Loopback, SlowPeerIsClosedWhenItsLineTakesTooLong)
{
    Waiting waiting;
    Client slow(waiting.port());
    // Each byte comes well inside the receive time-out, but the line never ends in time.
    std::atomic<bool> closed = false;
    auto dripping = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100 && !closed; ++i) {
            slow.send("G");
            std::this_thread::sleep_for(50ms);
        }
    });
    std::string received = slow.receive_all();
    closed = true;
    dripping.wait();
    EXPECT_EQ(received, "");
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

TEST(Loopback, InvalidUtf8LineIsClosedWithoutAnswer)
{
    Waiting waiting;
    EXPECT_EQ(Client(waiting.port()).request("GET /caf\xc3 HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

struct LongLineCase {
    const char* name;
    std::size_t length; // line feed included
    bool answered;
};

void PrintTo(const LongLineCase& row, std::ostream* out) { *out << row.name; }

class LongLine : public testing::TestWithParam<LongLineCase> { };

TEST_P(LongLine, IsAnsweredOnlyWithinTheLimit)
{
    Waiting waiting;
    std::string line = "GET /";
    line.append(GetParam().length - line.size() - 1, 'a');
    line += '\n';
    EXPECT_EQ(Client(waiting.port()).request(line), GetParam().answered ? expected::not_found : "");
    EXPECT_EQ(Client(waiting.port()).request(good_callback), expected::signed_in);
    EXPECT_EQ(waiting.outcome(), WaitOutcome::code("c0de-_Z"));
}

INSTANTIATE_TEST_SUITE_P(RequestLines, LongLine,
    testing::Values(LongLineCase { "at_limit", 8192, true }, LongLineCase { "one_over", 8193, false },
        LongLineCase { "far_over", 100'000, false }),
    [](const testing::TestParamInfo<LongLineCase>& info) { return info.param.name; });

TEST(Loopback, CancelStopsTheWaitAndClosesThePort)
{
    WaitSettings settings = quick_settings();
    settings.idle_pause = 100ms;
    Waiting waiting(settings);
    waiting.cancel();
    EXPECT_EQ(waiting.outcome(), WaitOutcome::message(""));
    EXPECT_TRUE(WaitOutcome::message("").stopped());
    Client late(waiting.port());
    EXPECT_FALSE(late.connected());
    EXPECT_EQ(late.connect_error(), ECONNREFUSED);
}

// The flag is read once per pass before the accept, so a stop lands after at most one idle pause,
// even with a callback waiting in the backlog.
TEST(Loopback, CancelIsReadBeforeEachAccept)
{
    auto loopback = Loopback::bind();
    ASSERT_TRUE(loopback.ok());
    std::atomic<bool> cancel = false;
    std::vector<std::chrono::nanoseconds> pauses;
    WaitSettings settings;
    settings.sleep = [&](std::chrono::nanoseconds pause) {
        pauses.push_back(pause);
        if (pauses.size() == 3)
            cancel = true;
    };
    EXPECT_EQ(Loopback::wait_for_code(std::move(*loopback), state, cancel, settings), WaitOutcome::message(""));
    EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, 100ms));

    auto pending_listener = Loopback::bind();
    ASSERT_TRUE(pending_listener.ok());
    Client pending(pending_listener->port());
    pending.send(good_callback);
    EXPECT_EQ(Loopback::wait_for_code(std::move(*pending_listener), state, cancel, settings), WaitOutcome::message(""));
    EXPECT_EQ(pending.receive_all(), "");
}

// A clock that reads `start` once (when the deadline is set), then `later` on every read.
struct StepClock {
    std::chrono::nanoseconds start;
    std::chrono::nanoseconds later;
    int reads = 0;

    std::chrono::nanoseconds operator()() { return reads++ == 0 ? start : later; }
};

TEST(Loopback, DeadlinePassedEndsTheWaitEvenWithAConnectionWaiting)
{
    auto loopback = Loopback::bind();
    ASSERT_TRUE(loopback.ok());
    Client pending(loopback->port());
    pending.send(good_callback);
    std::atomic<bool> cancel = false;
    WaitSettings settings;
    settings.now = StepClock { 1000s, 1000s + 600s + 1ns };
    EXPECT_EQ(Loopback::wait_for_code(std::move(*loopback), state, cancel, settings), WaitOutcome::message(too_long));
    EXPECT_EQ(pending.receive_all(), "");
}

TEST(Loopback, DeadlineItselfIsNotYetTooLate)
{
    auto loopback = Loopback::bind();
    ASSERT_TRUE(loopback.ok());
    std::atomic<bool> cancel = false;
    std::chrono::nanoseconds now = 0s;
    int pauses = 0;
    WaitSettings settings;
    settings.now = [&] { return now; };
    // Sitting exactly on the deadline keeps waiting; one nanosecond past it ends the wait.
    settings.sleep = [&](std::chrono::nanoseconds) { now = ++pauses == 1 ? 600s : 600s + 1ns; };
    EXPECT_EQ(Loopback::wait_for_code(std::move(*loopback), state, cancel, settings), WaitOutcome::message(too_long));
    EXPECT_EQ(pauses, 2);
}

} // namespace
