#pragma once

// The backend's private state. Everything here is touched on the main thread only, unless a
// member says otherwise.

#include "compat.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"
#include "velnor/lane.hpp"

#include <libnotify/notify.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace shell::gtk {

struct NativeWindow {
    GtkBackend::Impl* impl = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkAccelGroup* accelerators = nullptr;
    WindowConfig config;
    // Where the large bodies of the page's calls are read and decoded, off the main thread and
    // in the order the calls came (bridge.cpp).
    velnor::Lane calls;

    // A load that WebKit turned into a download ends with a "finished" event of its own; that
    // end is no page load.
    bool load_interrupted = false;

    // Window-state tracking, for windows that pass the facility's filter.
    bool tracked = false;
    support::WindowGeometry geometry;
    guint save_source = 0;
};

struct GtkBackend::Impl {
    explicit Impl(GtkBackend& backend)
        : self(backend)
    {
    }

    GtkBackend& self;
    // The command line as given, for a restart that keeps the toolkit's options.
    std::vector<std::string> argv;
    // The program's path as launched, links resolved: a restart runs what is there then, which
    // is the new version once an update replaced the install.
    std::filesystem::path executable;
    // The program path and the launch arguments left after the toolkit took its own: what a
    // second launch hands to the running instance.
    std::vector<std::string> launch_args;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<NativeWindow>> windows;
    std::optional<MenuBar> menu;
    std::atomic<bool> loop_ended = false;
    bool quitting = false;

    GThreadPool* pool = nullptr;
    // Places of the runtime lent by workers that wait for the user (RuntimeLoan).
    std::mutex runtime_mutex;
    int lent_places = 0;
    std::optional<std::int64_t> badge;

    // Single instance (the listener thread owns the socket once it runs).
    int listen_fd = -1;
    std::filesystem::path socket_path;

    // Window state.
    std::optional<std::filesystem::path> state_file;

    // ---- backend.cpp
    App app() { return self.handle(); }
    void end_loop();
    // Grows or shrinks the runtime's bound by the places lent.
    void lend_runtime_place(int change);
    // The shared rules, for the signal callbacks that report what the windows do.
    void document_replaced(const std::string& label) { self.document_replaced(label); }
    void window_event(const std::string& label, WindowEvent::Kind kind) { self.window_event(label, kind); }
    void user_input(const std::string& label) { self.user_input(label); }
    std::optional<std::uint64_t> fresh_input(const std::string& label) const { return self.fresh_input(label); }
    static bool allows_navigation(const WindowConfig& config, const NavigationAction& action)
    {
        return GtkBackend::allows_navigation(config, action);
    }
    static bool allows_new_window(const WindowConfig& config, const NavigationAction& action)
    {
        return GtkBackend::allows_new_window(config, action);
    }

    // ---- windows.cpp
    NativeWindow* find(const std::string& label);
    NativeWindow* find(WebKitWebView* view);
    Result<void> build(WindowConfig config);
    void destroyed(NativeWindow* native);
    // Starts a download of `url` in the window's webview; the download-started handler takes it
    // from there as it does the page's own downloads.
    void download(NativeWindow* native, const std::string& url);

    // ---- bridge.cpp
    void register_schemes();
    void add_page_scripts(WebKitUserContentManager* manager, const WindowConfig& config);
    void deliver_event(NativeWindow* native, const std::string& event, const Json& payload);

    // ---- menus.cpp
    GtkWidget* build_menubar(NativeWindow* native);

    // ---- single_instance.cpp
    Result<void> claim_single_instance();

    // ---- window_state.cpp
    void restore_state(NativeWindow* native);
    void track_state(NativeWindow* native);
    // `refresh` reads the geometry from the window first; a window being destroyed keeps the
    // last one it reported.
    void save_state(NativeWindow* native, bool refresh = true);

    // ---- folders.cpp
    Result<std::filesystem::path> config_dir();
    Result<std::filesystem::path> cache_dir();
    Result<std::filesystem::path> data_dir();

    // ---- badge.cpp
    void publish_badge();
};

void connect_downloads(GtkBackend::Impl* impl, WebKitWebContext* context);

// Held by a runtime worker while it waits for the user (a save or folder dialog): the runtime
// may run one more thread meanwhile, so that the application's own work (a second launch's
// files, the memory report) never queues behind dialogs that pages opened. Does nothing on
// any other thread.
class RuntimeLoan {
public:
    explicit RuntimeLoan(GtkBackend::Impl* impl);
    ~RuntimeLoan();
    RuntimeLoan(const RuntimeLoan&) = delete;
    RuntimeLoan& operator=(const RuntimeLoan&) = delete;

private:
    GtkBackend::Impl* m_impl;
};

// Runs a GLib callback's body, turning an escaping exception into a warning: nothing may
// unwind through C frames.
template <typename F> void guarded(const char* where, F&& body) noexcept
{
    try {
        body();
    } catch (const std::exception& error) {
        g_warning("%s: %s", where, error.what());
    } catch (...) {
        g_warning("%s: unknown exception", where);
    }
}

} // namespace shell::gtk
