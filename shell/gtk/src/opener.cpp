// The system opener: hand-offs queued one at a time, opens that are waited for, and revealing
// a file in the file manager (else opening its folder).

#include "internal.hpp"
#include "velnor/programs.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace shell::gtk {

namespace {

    // How long the opener may take before the next one starts. xdg-open without a desktop
    // environment runs some browsers in the foreground until they close.
    constexpr auto OPENER_WAIT = std::chrono::seconds(5);

    void reap_cb(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

    // Runs the system opener with one argument, never through a shell, and waits a bounded time.
    // An opener still running then is taken to have the URL (a browser run in the foreground);
    // the main loop reaps it later.
    Result<void> run_opener(const std::string& url)
    {
        // An argument that starts with "-" would be read as an option.
        if (url.empty() || url[0] == '-')
            return Error { "the opener takes no options" };
        auto program = velnor::programs::find("xdg-open");
        if (!program)
            return Error { "xdg-open was not found" };
        gchar* argv[] = { program->data(), const_cast<gchar*>(url.c_str()), nullptr };
        GPid pid = 0;
        GError* error = nullptr;
        const gboolean started = g_spawn_async(nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(compat::quiet_spawn_flags() | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
            &error);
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
    // wait would freeze every window. The budgets let each window hand off a few URLs a minute
    // plus one a press, and a person clicks a handful of links in the seconds one slow opener
    // may take (OPENER_WAIT); eight waiting covers that, while every window's pages together
    // cannot queue browser pages that would open long after anyone asked for them.
    constexpr std::size_t OPENERS_WAITING = 8;

    velnor::Lane& opener_lane()
    {
        // Never destroyed: its thread may outlive main.
        static auto* lane = new velnor::Lane(OPENERS_WAITING);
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

bool GtkBackend::open_url_impl(const std::string& url)
{
    // A hand-off's outcome is not reported to anyone.
    return opener_lane().push([url] { (void)run_opener(url); });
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

} // namespace shell::gtk
