// Single instance: the first launch listens on a socket of the user's own; a later one hands
// its arguments over and ends.

#include "internal.hpp"

#include "velnor/xdg.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace shell::gtk {

namespace {

    // ---- single instance

    using Clock = std::chrono::steady_clock;

    // A second launch gives up on a running instance that does not accept its connection, or
    // does not take its arguments, within these; it then says so and fails.
    constexpr auto CONNECT_WAIT = std::chrono::seconds(5);
    constexpr auto HANDOFF_WAIT = std::chrono::seconds(5);
    // How long a launch waits for another launch's claim of the single-instance lock. A second
    // launch holds it while it connects and hands over, so the wait outlasts both deadlines:
    // a launch behind one that an unanswering instance holds up then meets that instance itself
    // and fails as clearly, instead of giving up a moment before the lock comes free.
    constexpr auto LOCK_WAIT = CONNECT_WAIT + HANDOFF_WAIT + std::chrono::seconds(2);
    // The listener's deadline for one whole message: a launch writes its few arguments at once,
    // so a peer still silent after this is dropped, however it trickles its bytes.
    constexpr auto MESSAGE_WAIT = std::chrono::seconds(2);
    // Peers read at the same time; further ones are turned away until one finishes.
    constexpr int MAX_PEERS = 8;
    // A pause before accepting again when the process has run out of descriptors.
    constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(200);

    struct Fd {
        int fd = -1;
        explicit Fd(int f)
            : fd(f)
        {
        }
        ~Fd()
        {
            if (fd >= 0)
                close(fd);
        }
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        int release() { return std::exchange(fd, -1); }
    };

    std::optional<unsigned> peer_uid(int fd)
    {
        struct ucred credentials { };
        socklen_t size = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
            return std::nullopt;
        return static_cast<unsigned>(credentials.uid);
    }

    sockaddr_un address_of(const std::filesystem::path& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return address;
    }

    // Waits until `fd` is ready for `events` or the deadline has passed.
    bool ready_before(int fd, short events, Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd watched { fd, events, 0 };
            const int got = poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 0)
                return got > 0;
        }
    }

    bool write_all(int fd, std::string_view bytes, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!ready_before(fd, POLLOUT, deadline))
                    return false;
                continue;
            }
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until the peer closes its side; nothing when it sends too much, fails, or has not
    // finished by the deadline.
    std::optional<std::string> read_all(int fd, std::size_t limit, Clock::time_point deadline)
    {
        std::string message;
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!ready_before(fd, POLLIN, deadline))
                    return std::nullopt;
                continue;
            }
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return message;
            if (message.size() + static_cast<std::size_t>(got) > limit)
                return std::nullopt;
            message.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The folder must be ours and closed to everyone else before a socket goes in it.
    Result<void> check_private_folder(const support::SocketPlace& place)
    {
        if (place.private_folder && mkdir(place.folder.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::from_errno(errno);
        struct stat info { };
        if (lstat(place.folder.c_str(), &info) != 0)
            return Error::from_errno(errno);
        if (!S_ISDIR(info.st_mode) || info.st_uid != getuid())
            return Error { "the single-instance folder " + place.folder.string() + " is not the user's own" };
        if (place.private_folder && (info.st_mode & 077) != 0)
            return Error { "the single-instance folder " + place.folder.string() + " is open to other users" };
        return {};
    }

    // Connects to the running instance. Nothing when no instance listens (no socket, or one
    // that an ended instance left); an error when one listens but does not accept in time.
    Result<std::optional<int>> connect_running(const sockaddr_un& address)
    {
        Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (client.fd < 0)
            return Error::from_errno(errno);
        const auto deadline = Clock::now() + CONNECT_WAIT;
        for (;;) {
            if (connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return std::optional<int>(client.release());
            if (errno == ECONNREFUSED || errno == ENOENT)
                return std::optional<int>();
            // A full backlog: the running instance is not accepting right now.
            if (errno != EAGAIN && errno != EINTR)
                return Error::from_errno(errno);
            if (Clock::now() > deadline)
                return Error { "the running instance did not accept the connection within "
                    + std::to_string(CONNECT_WAIT.count()) + " s" };
            g_usleep(20'000);
        }
    }

    // Hands the arguments to the running instance. True once it has them.
    bool hand_over(int fd, const std::vector<std::string>& argv)
    {
        auto peer = peer_uid(fd);
        if (!peer || !support::peer_allowed(*peer, getuid()))
            return false;
        std::string cwd;
        if (gchar* current = g_get_current_dir()) {
            cwd = current;
            g_free(current);
        }
        const auto deadline = Clock::now() + HANDOFF_WAIT;
        if (!write_all(fd, support::encode_handoff({ argv, cwd }), deadline))
            return false;
        shutdown(fd, SHUT_WR);
        auto ack = read_all(fd, 1, deadline);
        return ack && *ack == std::string(1, '\1');
    }

    // A launch whose arguments reach no instance must not look as if it had worked: it says so
    // and fails, before any window.
    [[noreturn]] void fail_launch(const std::string& product, const std::string& why)
    {
        std::fprintf(stderr, "%s: %s\n", product.c_str(), why.c_str());
        std::fflush(nullptr);
        _exit(1);
    }

    std::atomic<int> active_peers = 0;

    void serve_peer(int fd, std::weak_ptr<Backend> weak)
    {
        Fd peer(fd);
        auto message = read_all(peer.fd, support::MAX_HANDOFF_BYTES, Clock::now() + MESSAGE_WAIT);
        auto handoff = message ? support::decode_handoff(*message) : Result<support::Handoff>(Error { "" });
        if (handoff.ok()) {
            const char ack = 1;
            (void)write_all(peer.fd, std::string_view(&ack, 1), Clock::now() + MESSAGE_WAIT);
            if (auto backend = weak.lock()) {
                (void)backend->run_on_main(
                    [backend, args = std::move(handoff->args), cwd = std::move(handoff->working_directory)]() mutable {
                        backend->deliver_second_instance(std::move(args), std::move(cwd));
                    });
            }
        }
        --active_peers;
    }

    void serve_handoffs(int listen_fd, std::weak_ptr<Backend> weak)
    {
        for (;;) {
            Fd peer(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Retrying at once would spin until a descriptor frees up.
                    std::this_thread::sleep_for(ACCEPT_BACKOFF);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            auto uid = peer_uid(peer.fd);
            if (!uid || !support::peer_allowed(*uid, getuid()))
                continue;
            if (weak.expired())
                return;
            // Each peer on its own thread, so that one that stays silent holds up no other.
            if (active_peers.fetch_add(1) >= MAX_PEERS) {
                --active_peers;
                continue;
            }
            std::thread(serve_peer, peer.release(), weak).detach();
        }
    }

} // namespace

Result<void> GtkBackend::Impl::claim_single_instance()
{
    auto place = support::socket_place(self.context().identifier, velnor::xdg::runtime_dir(), velnor::xdg::temporary(),
        static_cast<unsigned>(getuid()));
    if (!place.ok())
        return place.error();
    if (auto folder = check_private_folder(*place); !folder)
        return folder;

    const std::string product = self.context().product_name.empty() ? "velnor" : self.context().product_name;
    // The lock makes "find a running instance, else become it" one step between launches.
    Fd lock(open(place->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0)
        return Error::from_errno(errno);
    const auto deadline = Clock::now() + LOCK_WAIT;
    while (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Error::from_errno(errno);
        if (Clock::now() > deadline)
            fail_launch(product,
                "another launch held the single-instance lock for " + std::to_string(LOCK_WAIT.count()) + " s");
        g_usleep(10'000);
    }

    const sockaddr_un address = address_of(place->socket);
    {
        auto running = connect_running(address);
        if (!running.ok())
            fail_launch(product, running.error().message);
        if (*running) {
            Fd client(**running);
            if (hand_over(client.fd, launch_args)) {
                // The running instance has the arguments; this process ends before any window.
                std::fflush(nullptr);
                _exit(0);
            }
            fail_launch(product,
                "the running instance did not take the launch arguments within " + std::to_string(HANDOFF_WAIT.count())
                    + " s");
        }
    }

    // No one listens: a socket left by an instance that died is replaced.
    struct stat existing { };
    if (lstat(place->socket.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != getuid())
            return Error { place->socket.string() + " is not this user's socket" };
        unlink(place->socket.c_str());
    }
    Fd server(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.fd < 0)
        return Error::from_errno(errno);
    const mode_t previous = umask(0177);
    const int bound = bind(server.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    umask(previous);
    if (bound != 0)
        return Error::from_errno(bind_error);
    if (listen(server.fd, 8) != 0)
        return Error::from_errno(errno);
    listen_fd = server.release();
    socket_path = place->socket;
    std::thread(serve_handoffs, listen_fd, std::weak_ptr<Backend>(self.shared_from_this())).detach();
    return {};
}

} // namespace shell::gtk
