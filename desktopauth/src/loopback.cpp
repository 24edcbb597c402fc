#include "desktopauth/loopback.hpp"

#include "velnor/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace desktopauth {

namespace {

    using std::chrono::nanoseconds;

    constexpr std::string_view no_port_message = "This computer would not let the app wait for the browser.";
    constexpr std::string_view cannot_wait_message = "The app could not wait for the browser.";
    constexpr std::string_view too_long_message = "Signing in took too long. Press Sign in to try again.";

    constexpr int listen_backlog = 128;

    // Owns one accepted connection for the time it is served.
    class Connection {
    public:
        explicit Connection(int fd)
            : m_fd(fd)
        {
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection() { ::close(m_fd); }
        int fd() const { return m_fd; }

    private:
        int m_fd;
    };

    bool set_nonblocking(int fd, bool on)
    {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return false;
        flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(fd, F_SETFL, flags) == 0;
    }

    bool set_timeout(int fd, int option, nanoseconds timeout)
    {
        // A zero timeval would mean "wait for ever", so anything shorter than a microsecond is
        // rounded up to one.
        auto micros = std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1);
        timeval value {};
        value.tv_sec = static_cast<time_t>(micros / 1'000'000);
        value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
        return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
    }

    // On Linux, accept() hands over errors already pending on the new connection (accept(2), "Error
    // handling"). They belong to that one peer, not to the listener, and must not end the wait.
    bool is_peer_error(int error)
    {
        switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
        }
    }

    // The request line: the bytes up to and including the first LF, or up to the end of the stream
    // when the peer closes first. Nothing when a read fails or times out, when the line would pass
    // request_line_limit, or when the whole line takes longer than the settings allow. What follows
    // the line (headers, body) is left unread.
    std::optional<std::string> read_request_line(int fd, const WaitSettings& settings)
    {
        std::string line;
        char buffer[request_line_limit];
        const nanoseconds started = settings.now();
        while (line.size() < request_line_limit) {
            nanoseconds left = settings.line_time_limit - (settings.now() - started);
            if (left <= nanoseconds::zero())
                return std::nullopt;
            if (!set_timeout(fd, SO_RCVTIMEO, std::min(settings.receive_timeout, left)))
                return std::nullopt;
            ssize_t count = ::recv(fd, buffer, request_line_limit - line.size(), 0);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt; // EAGAIN here is the receive time-out
            }
            if (count == 0)
                return line;
            std::string_view received(buffer, static_cast<std::size_t>(count));
            if (auto feed = received.find('\n'); feed != std::string_view::npos) {
                line.append(received.substr(0, feed + 1));
                return line;
            }
            line.append(received);
        }
        return std::nullopt;
    }

    // Write failures are ignored: the outcome stands whether or not the peer saw its page. Without
    // MSG_NOSIGNAL a peer that has already gone would kill the process with SIGPIPE.
    void send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Reads, judges and answers one connection. Nothing when it was closed without an answer.
    std::optional<CallbackOutcome> serve(int fd, std::string_view expected_state, const WaitSettings& settings)
    {
        // The send time-out only matters for a peer that stops reading; the answer is small enough
        // that it normally fits the socket buffer at once.
        if (!set_nonblocking(fd, false) || !set_timeout(fd, SO_RCVTIMEO, settings.receive_timeout)
            || !set_timeout(fd, SO_SNDTIMEO, settings.receive_timeout))
            return std::nullopt;
        auto line = read_request_line(fd, settings);
        if (!line || !velnor::is_valid_utf8(*line))
            return std::nullopt;
        CallbackOutcome outcome = parse_callback_as<AuthApp>(*line, expected_state);
        send_all(fd, callback_answer_as<AuthApp>(outcome));
        return outcome;
    }

} // namespace

nanoseconds uptime_now()
{
    // CLOCK_MONOTONIC does not advance while the system is suspended (CLOCK_BOOTTIME would).
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

velnor::Result<Loopback> Loopback::bind()
{
    // Close-on-exec keeps the port from living on in the browser that the sign-in launches.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return velnor::Error { std::string(no_port_message) };
    Loopback loopback(listener, 0);

    int on = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, listen_backlog) != 0)
        return velnor::Error { std::string(no_port_message) };

    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return velnor::Error { std::string(no_port_message) };
    loopback.m_port = ntohs(local.sin_port);
    return loopback;
}

WaitOutcome Loopback::wait_for_code(Loopback loopback, std::string_view expected_state, const std::atomic<bool>& cancel)
{
    return wait_for_code(std::move(loopback), expected_state, cancel, WaitSettings {});
}

WaitOutcome Loopback::wait_for_code(
    Loopback loopback, std::string_view expected_state, const std::atomic<bool>& cancel, const WaitSettings& settings)
{
    // `loopback` is owned here, so the listener closes on every return.
    const nanoseconds deadline = settings.now() + settings.longest_wait;
    if (!set_nonblocking(loopback.m_listener, true))
        return WaitOutcome::message(std::string(cannot_wait_message));

    while (true) {
        if (cancel.load())
            return WaitOutcome::message({});
        if (settings.now() > deadline)
            return WaitOutcome::message(std::string(too_long_message));

        int fd = ::accept4(loopback.m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EINTR || is_peer_error(error))
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                settings.sleep(settings.idle_pause);
                continue;
            }
            return WaitOutcome::message(std::string(cannot_wait_message));
        }

        Connection connection(fd);
        auto outcome = serve(connection.fd(), expected_state, settings);
        if (!outcome)
            continue;
        switch (outcome->kind) {
        case CallbackOutcome::Kind::NotCallback:
            continue;
        case CallbackOutcome::Kind::Refused:
            return WaitOutcome::message(std::move(outcome->text));
        case CallbackOutcome::Kind::Accepted:
            return WaitOutcome::code(std::move(outcome->text));
        }
    }
}

Loopback::Loopback(Loopback&& other) noexcept
    : m_listener(std::exchange(other.m_listener, -1))
    , m_port(other.m_port)
{
}

Loopback& Loopback::operator=(Loopback&& other) noexcept
{
    if (this != &other) {
        close();
        m_listener = std::exchange(other.m_listener, -1);
        m_port = other.m_port;
    }
    return *this;
}

Loopback::~Loopback() { close(); }

void Loopback::close()
{
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

} // namespace desktopauth
