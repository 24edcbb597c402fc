// Single instance, window state, folders and the platform services: the system opener, the
// file manager, restart and the badge.

#include "internal.hpp"

#include "signed_updater.hpp"
#include "velnor/file.hpp"
#include "velnor/replace.hpp"
#include "velnor/text.hpp"
#include "velnor/xdg.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

namespace shell::gtk {

namespace {

    // How long the opener may take before the next one starts. xdg-open without a desktop
    // environment runs some browsers in the foreground until they close.
    constexpr auto OPENER_WAIT = std::chrono::seconds(5);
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
    auto place = support::socket_place(
        self.context().identifier, velnor::xdg::runtime_dir(), g_getenv("TMPDIR"), static_cast<unsigned>(getuid()));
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

// ---- window state -------------------------------------------------------------------------------

namespace {

    support::WindowStates read_states(const std::filesystem::path& file)
    {
        auto text = velnor::read_bounded(file, support::MAX_WINDOW_STATE_FILE);
        if (!text)
            return {};
        auto states = support::parse_window_states(*text);
        return states.ok() ? *states : support::WindowStates {};
    }

    gboolean configure_cb(GtkWidget*, GdkEvent*, gpointer data);
    gboolean window_state_cb(GtkWidget*, GdkEventWindowState*, gpointer data);

    gboolean save_later_cb(gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        native->save_source = 0;
        guarded("window state", [&] { native->impl->save_state(native); });
        return G_SOURCE_REMOVE;
    }

    void save_soon(NativeWindow* native)
    {
        // Moves and resizes come in bursts; one write after the burst.
        if (native->save_source)
            g_source_remove(native->save_source);
        native->save_source = g_timeout_add(400, save_later_cb, native);
    }

    void record_geometry(NativeWindow* native)
    {
        support::WindowGeometry& geometry = native->geometry;
        // The normal size and position are kept while maximised or fullscreen, so that the
        // window comes back to them.
        if (!geometry.maximized && !geometry.fullscreen) {
            gtk_window_get_size(native->window, &geometry.width, &geometry.height);
            gtk_window_get_position(native->window, &geometry.x, &geometry.y);
        }
        geometry.visible = gtk_widget_get_visible(GTK_WIDGET(native->window));
        geometry.decorated = gtk_window_get_decorated(native->window);
    }

    gboolean configure_cb(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("configure", [&] {
            record_geometry(native);
            save_soon(native);
        });
        return FALSE;
    }

    gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("window-state", [&] {
            native->geometry.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            native->geometry.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
            save_soon(native);
        });
        return FALSE;
    }

} // namespace

void GtkBackend::Impl::restore_state(NativeWindow* native)
{
    if (!state_file || !self.keeps_window_state(native->label))
        return;
    const auto states = read_states(*state_file);
    auto found = states.find(native->label);
    if (found == states.end())
        return;
    const std::uint32_t flags = self.registrations().window_state->flags;
    const support::WindowGeometry& saved = found->second;
    native->geometry = saved;
    if (flags & STATE_SIZE)
        gtk_window_set_default_size(native->window, saved.width, saved.height);
    if (flags & STATE_POSITION)
        gtk_window_move(native->window, saved.x, saved.y);
    if (flags & STATE_DECORATIONS)
        gtk_window_set_decorated(native->window, saved.decorated);
    if ((flags & STATE_MAXIMIZED) && saved.maximized)
        gtk_window_maximize(native->window);
    if ((flags & STATE_FULLSCREEN) && saved.fullscreen)
        gtk_window_fullscreen(native->window);
    // Visibility is only ever taken away: restoring state never shows a window.
    if ((flags & STATE_VISIBLE) && !saved.visible)
        native->config.visible = false;
}

void GtkBackend::Impl::track_state(NativeWindow* native)
{
    if (!state_file || !self.keeps_window_state(native->label))
        return;
    native->tracked = true;
    if (native->geometry.width == 0) {
        gtk_window_get_default_size(native->window, &native->geometry.width, &native->geometry.height);
        native->geometry.visible = native->config.visible;
    }
    g_signal_connect(native->window, "configure-event", G_CALLBACK(configure_cb), native);
    g_signal_connect(native->window, "window-state-event", G_CALLBACK(window_state_cb), native);
}

void GtkBackend::Impl::save_state(NativeWindow* native, bool refresh)
{
    if (!state_file || !native->tracked)
        return;
    if (native->save_source) {
        g_source_remove(native->save_source);
        native->save_source = 0;
    }
    if (refresh && gtk_widget_get_realized(GTK_WIDGET(native->window)))
        record_geometry(native);
    auto states = read_states(*state_file);
    states[native->label] = native->geometry;
    std::error_code ignored;
    std::filesystem::create_directories(state_file->parent_path(), ignored);
    // Replaced whole, so that a crash never leaves half a file.
    if (auto written = velnor::replace_file(*state_file, support::write_window_states(states)); !written)
        g_warning("window state not saved: %s", written.error().message.c_str());
}

// ---- folders ------------------------------------------------------------------------------------

Result<std::filesystem::path> GtkBackend::Impl::config_dir()
{
    return support::app_folder(velnor::xdg::config_home(), self.context().identifier);
}

Result<std::filesystem::path> GtkBackend::Impl::cache_dir()
{
    return support::app_folder(velnor::xdg::cache_home(), self.context().identifier);
}

Result<std::filesystem::path> GtkBackend::Impl::data_dir()
{
    return support::app_folder(velnor::xdg::data_home(), self.context().identifier);
}

// ---- platform services --------------------------------------------------------------------------

namespace {

    void reap_cb(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

    // Runs the system opener with one argument, never through a shell, and waits a bounded time.
    // An opener still running then is taken to have the URL (a browser run in the foreground);
    // the main loop reaps it later.
    Result<void> run_opener(const std::string& url)
    {
        // An argument that starts with "-" would be read as an option.
        if (url.empty() || url[0] == '-')
            return Error { "the opener takes no options" };
        gchar* program = g_find_program_in_path("xdg-open");
        if (!program)
            return Error { "xdg-open was not found" };
        gchar* argv[] = { program, const_cast<gchar*>(url.c_str()), nullptr };
        GPid pid = 0;
        GError* error = nullptr;
        const gboolean started = g_spawn_async(nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(compat::quiet_spawn_flags() | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
            &error);
        g_free(program);
        if (!started) {
            Error failed { error ? error->message : "the opener could not be started" };
            g_clear_error(&error);
            return failed;
        }
        const auto deadline = std::chrono::steady_clock::now() + OPENER_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    return {};
                return Error { "the opener ended with status " + std::to_string(status) };
            }
            if (ended < 0 && errno != EINTR)
                return Error { "the opener could not be waited for" };
            g_usleep(5'000);
        }
        g_child_watch_add(pid, reap_cb, nullptr);
        return {};
    }

} // namespace

namespace {

    // Hand-offs wait for their opener on a lane of their own, one at a time and never on the
    // caller's thread: a policy calls from inside the webview's navigation decision, where a
    // wait would freeze every window. How many wait is bounded where they are asked for (the
    // window's HandOffBudget, or a user's click).
    velnor::Lane& opener_lane()
    {
        // Never destroyed: its thread may outlive main.
        static auto* lane = new velnor::Lane;
        return *lane;
    }

    // A page may ask to reveal files as often as it likes, and the file manager takes its time
    // to answer each; reveals wait on a lane of their own, never holding the shared runtime, and
    // a few waiting are plenty, as the user sees one file manager at a time.
    constexpr std::size_t REVEALS_WAITING = 4;

    velnor::Lane& reveal_lane()
    {
        static auto* lane = new velnor::Lane(REVEALS_WAITING);
        return *lane;
    }

} // namespace

void GtkBackend::open_url_impl(const std::string& url)
{
    // A hand-off's outcome is not reported to anyone.
    (void)opener_lane().push([url] { (void)run_opener(url); });
}

Result<void> GtkBackend::open_url_and_wait_impl(const std::string& url) { return run_opener(url); }

void GtkBackend::reveal_impl(const std::filesystem::path& path)
{
    // Neither the file manager's answer nor the opener is waited for by the caller; a reveal
    // asked while the lane is full is dropped.
    (void)reveal_lane().push([path] {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri)
            return;
        bool shown = false;
        // Only an existing session bus: connecting must not start one.
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
            if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                const gchar* uris[] = { uri, nullptr };
                GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                    "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
                    g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                if (reply) {
                    shown = true;
                    g_variant_unref(reply);
                }
                g_object_unref(bus);
            }
        }
        g_free(uri);
        if (!shown) {
            gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
            if (folder)
                (void)run_opener(folder); // nobody waits on the fallback's outcome
            g_free(folder);
        }
    });
}

void GtkBackend::restart_impl()
{
    std::vector<char*> arguments;
    for (auto& arg : m_impl->argv)
        arguments.push_back(arg.data());
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    // Every descriptor of ours is close-on-exec; the new image finds the single-instance socket
    // unanswered and takes it over.
    // The path it was launched from, not /proc/self/exe: after an update that is the new
    // program, while /proc/self/exe is still the old one.
    const std::string program = m_impl->executable.empty() ? "/proc/self/exe" : m_impl->executable.string();
    execv(program.c_str(), arguments.data());
    g_warning("restart failed: %s", g_strerror(errno));
}

// The end-to-end build's one extra trust for the update feed (test_trust.cpp).
std::optional<std::filesystem::path> test_update_authority();

Result<std::shared_ptr<Updater>> GtkBackend::updater_impl()
{
    updater::Config config;
    config.settings = context().updater;
    config.running_version = context().version;
    config.identifier = context().identifier;
    config.executable = m_impl->executable;
    config.ca_file = test_update_authority();
    return updater::make(std::move(config));
}

void GtkBackend::Impl::publish_badge()
{
    // The launcher-entry signal that docks and panels read; without a session bus the badge is
    // only recorded.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    const std::string app_uri = "application://" + self.context().identifier + ".desktop";
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(badge.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(badge.has_value()));
    g_dbus_connection_emit_signal(bus, nullptr, "/io/velnor/LauncherEntry", "com.canonical.Unity.LauncherEntry",
        "Update", g_variant_new("(sa{sv})", velnor::utf8_lossy(app_uri).c_str(), &properties), nullptr);
    g_object_unref(bus);
}

} // namespace shell::gtk
