#include "internal.hpp"

#include "velnor/create.hpp"
#include "velnor/text.hpp"
#include "velnor/user_folders.hpp"

#include <utility>

namespace shell::gtk {

namespace {

    std::string text_or(const gchar* text, const std::string& fallback = {}) { return text ? text : fallback; }

    // ---- page loads

    void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("load-changed", [&] {
            const std::string url = text_or(webkit_web_view_get_uri(view), native->config.url);
            std::optional<PageLoad::Stage> stage;
            switch (event) {
            case WEBKIT_LOAD_STARTED:
                native->load_interrupted = false;
                stage = PageLoad::Stage::Started;
                break;
            case WEBKIT_LOAD_COMMITTED:
                native->impl->document_replaced(native->label);
                break;
            case WEBKIT_LOAD_FINISHED:
                if (native->load_interrupted) {
                    native->load_interrupted = false;
                    break;
                }
                stage = PageLoad::Stage::Finished;
                break;
            default:
                break;
            }
            if (!stage)
                return;
            auto handler = native->config.on_page_load;
            if (handler)
                handler(Window(native->impl->self.shared_from_this(), native->label), PageLoad { *stage, url });
        });
    }

    gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        // A response that became a download ends the load with this error, followed by a
        // "finished" that showed no page.
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            native->load_interrupted = true;
        return FALSE;
    }

    // ---- navigation decisions

    // Whether a person started what the page asks: the shell's own record of presses on the
    // window. The engine's gesture flag is no proof: it holds for the scripts the application
    // runs in the page as well (event delivery, evaluated scripts).
    NavigationAction action_of(NativeWindow* native, std::string url)
    {
        return NavigationAction { std::move(url), native->impl->fresh_input(native->label).has_value() };
    }

    gboolean decide_policy_cb(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE; // responses: WebKit's own choice between showing and downloading
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string url = text_or(webkit_uri_request_get_uri(request));
        const NavigationAction asked = action_of(native, url);
        bool allowed = false;
        guarded("decide-policy", [&] {
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // The answer is asked for, but no window is ever made for a page.
                (void)GtkBackend::Impl::allows_new_window(native->config, asked);
                return;
            }
            allowed = GtkBackend::Impl::allows_navigation(native->config, asked);
        });
        if (allowed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A script opening a window (window.open) comes here without a policy decision before it:
    // it meets the same new-window policy as a link with a target. Returning no view makes no
    // window, and the script's call answers null.
    GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("create", [&] {
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            (void)GtkBackend::Impl::allows_new_window(
                native->config, action_of(native, text_or(request ? webkit_uri_request_get_uri(request) : nullptr)));
        });
        return nullptr;
    }

    // ---- window events

    // Connected before the webview's own handlers run, so that the press is on record before
    // the page hears of it. Only the display delivers these: nothing a page does makes one.
    gboolean user_action_cb(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("user input", [&] { native->impl->user_input(native->label); });
        return FALSE;
    }

    void destroy_cb(GtkWidget*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("destroy", [&] { native->impl->destroyed(native); });
    }

    gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("focus-in", [&] { native->impl->window_event(native->label, WindowEvent::Kind::Focused); });
        return FALSE;
    }

    gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("focus-out", [&] { native->impl->window_event(native->label, WindowEvent::Kind::Unfocused); });
        return FALSE;
    }

    // With the shell's own file drop on, dragged files do not reach the page.
    gboolean drag_motion_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
    {
        GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        if (gtk_drag_dest_find_target(widget, context, nullptr) == uri_list) {
            gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
            return TRUE;
        }
        return FALSE;
    }

    gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
    {
        GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        if (gtk_drag_dest_find_target(widget, context, nullptr) == uri_list) {
            gtk_drag_finish(context, FALSE, FALSE, time);
            return TRUE;
        }
        return FALSE;
    }

    void apply_background(GtkWindow* window, WebKitWebView* view, const Rgba& colour)
    {
        GdkRGBA rgba { colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0 };
        webkit_web_view_set_background_color(view, &rgba);
        gchar* css = g_strdup_printf(
            "window { background-color: rgba(%u,%u,%u,%.3f); }", colour.r, colour.g, colour.b, colour.a / 255.0);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        g_free(css);
    }

    int pixels(double logical) { return static_cast<int>(std::clamp(logical, 1.0, 32767.0)); }

} // namespace

NativeWindow* GtkBackend::Impl::find(const std::string& label)
{
    for (auto& native : windows) {
        if (native->label == label)
            return native.get();
    }
    return nullptr;
}

NativeWindow* GtkBackend::Impl::find(WebKitWebView* view)
{
    for (auto& native : windows) {
        if (native->view == view)
            return native.get();
    }
    return nullptr;
}

Result<void> GtkBackend::Impl::build(WindowConfig config)
{
    if (!web_context)
        return Error { "the shell is not installed" };
    auto owned = std::make_unique<NativeWindow>();
    NativeWindow* native = owned.get();
    native->impl = this;
    native->label = config.label;

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    add_page_scripts(manager, config);
    WebKitSettings* settings = webkit_settings_new();
    // Software drawing keeps the web process from holding GPU buffers; mail pages lose nothing.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config.user_agent)
        webkit_settings_set_user_agent(settings, velnor::utf8_lossy(*config.user_agent).c_str());
    if (const char* devtools = g_getenv("VELNOR_DEVTOOLS"); devtools && g_str_equal(devtools, "1"))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
        "user-content-manager", manager, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);

    native->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(native->window, velnor::utf8_lossy(config.title).c_str());
    gtk_window_set_default_size(native->window, pixels(config.width), pixels(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry hints {};
        hints.min_width = pixels(config.min_width.value_or(1));
        hints.min_height = pixels(config.min_height.value_or(1));
        gtk_window_set_geometry_hints(native->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.background)
        apply_background(native->window, native->view, *config.background);

    native->accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(native->window, native->accelerators);
    g_object_unref(native->accelerators);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (GtkWidget* menubar = build_menubar(native))
        gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(native->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(native->window), box);
    gtk_widget_show_all(box);

    g_signal_connect(native->view, "load-changed", G_CALLBACK(load_changed_cb), native);
    g_signal_connect(native->view, "load-failed", G_CALLBACK(load_failed_cb), native);
    g_signal_connect(native->view, "decide-policy", G_CALLBACK(decide_policy_cb), native);
    g_signal_connect(native->view, "create", G_CALLBACK(create_cb), native);
    g_signal_connect(native->view, "button-press-event", G_CALLBACK(user_action_cb), native);
    g_signal_connect(native->view, "key-press-event", G_CALLBACK(user_action_cb), native);
    if (config.file_drop) {
        g_signal_connect(native->view, "drag-motion", G_CALLBACK(drag_motion_cb), native);
        g_signal_connect(native->view, "drag-drop", G_CALLBACK(drag_drop_cb), native);
    }
    g_signal_connect(native->window, "destroy", G_CALLBACK(destroy_cb), native);
    g_signal_connect(native->window, "focus-in-event", G_CALLBACK(focus_in_cb), native);
    g_signal_connect(native->window, "focus-out-event", G_CALLBACK(focus_out_cb), native);

    native->config = std::move(config);
    windows.push_back(std::move(owned));
    restore_state(native);
    track_state(native);

    webkit_web_view_load_uri(native->view, native->config.url.c_str());
    if (native->config.visible)
        gtk_widget_show(GTK_WIDGET(native->window));
    return {};
}

void GtkBackend::Impl::destroyed(NativeWindow* native)
{
    auto found = std::find_if(
        windows.begin(), windows.end(), [&](const std::unique_ptr<NativeWindow>& w) { return w.get() == native; });
    if (found == windows.end())
        return;
    std::unique_ptr<NativeWindow> owned = std::move(*found);
    windows.erase(found);
    if (owned->tracked)
        save_state(owned.get(), false);
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    const std::string label = owned->label;
    // Menu items and pending callbacks find windows by label, so the record can go now.
    owned.reset();
    self.window_event(label, WindowEvent::Kind::Destroyed);
    // The application ends with its last window; an exit request is never refused.
    if (windows.empty())
        end_loop();
}

// ---- downloads ----------------------------------------------------------------------------------

namespace {

    struct DownloadState {
        GtkBackend::Impl* impl;
        std::string label;
        std::uint64_t id = 0;
        std::string url;
        // The window's press that was fresh when the download started.
        std::optional<std::uint64_t> input;
        bool failed = false;
        // Set when the destination could not be claimed: the download never wrote anything.
        bool unclaimed = false;
    };

    DownloadState* state_of(WebKitDownload* download)
    {
        return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velnor-download"));
    }

    // The press that was fresh when the application asked for a download (Window::download): the
    // download starts only once the network has taken it up, which a busy machine may delay
    // past the press's second.
    constexpr const char* ASKED_PRESS = "velnor-asked-press";

    void keep_asked_press(WebKitDownload* download, std::uint64_t press)
    {
        if (DownloadState* state = state_of(download)) {
            if (!state->input)
                state->input = press;
            return;
        }
        g_object_set_data_full(G_OBJECT(download), ASKED_PRESS, new std::uint64_t(press),
            [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
    }

    std::optional<std::uint64_t> asked_press(WebKitDownload* download)
    {
        const auto* press = static_cast<const std::uint64_t*>(g_object_get_data(G_OBJECT(download), ASKED_PRESS));
        return press ? std::optional<std::uint64_t>(*press) : std::nullopt;
    }

    gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer)
    {
        DownloadState* state = state_of(download);
        if (!state)
            return FALSE;
        bool allowed = true;
        std::filesystem::path destination;
        guarded("decide-destination", [&] {
            // Only the last component of the suggestion counts: it comes from the server.
            std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
            if (name.empty() || name == "." || name == "..")
                name = "download";
            DownloadRequested request { state->id, state->url, velnor::downloads_folder() / name, state->input };
            NativeWindow* native = state->impl->find(state->label);
            if (native && native->config.on_download_requested) {
                auto handler = native->config.on_download_requested;
                allowed = handler(Window(state->impl->self.shared_from_this(), state->label), request);
            }
            destination = request.destination;
        });
        if (!allowed || destination.empty()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // The application picks names under which nothing exists, and the file is created here
        // exclusively before the webview writes to it. Leaving that to the webview is not enough:
        // it refuses to overwrite, but a failed download then removes its destination, which
        // would be a file that appeared there meanwhile. (The webview also writes a temporary
        // file of its own naming beside the destination, which is why the application gives a
        // destination in a folder of the download's own.)
        if (auto claimed = velnor::claim_name(destination); !claimed) {
            // Its finish is not reported: the application would clean up a file that is not its own.
            g_warning("download destination could not be created (%s), download cancelled: %s",
                claimed.error().message.c_str(), destination.c_str());
            state->unclaimed = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_allow_overwrite(download, TRUE);
        compat::set_download_destination(download, destination.c_str());
        return TRUE;
    }

    void download_failed_cb(WebKitDownload* download, GError*, gpointer)
    {
        if (DownloadState* state = state_of(download))
            state->failed = true;
    }

    void download_finished_cb(WebKitDownload* download, gpointer)
    {
        DownloadState* state = state_of(download);
        if (!state || state->unclaimed)
            return;
        guarded("download finished", [&] {
            DownloadFinished finished;
            finished.id = state->id;
            finished.url = state->url;
            const std::string path = compat::download_destination_path(download);
            if (!path.empty())
                finished.path = path;
            // "finished" follows "failed" as well: only a download that never failed succeeded.
            finished.success = !state->failed;
            NativeWindow* native = state->impl->find(state->label);
            if (native && native->config.on_download_finished) {
                auto handler = native->config.on_download_finished;
                handler(Window(state->impl->self.shared_from_this(), state->label), finished);
            }
        });
    }

    void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto* impl = static_cast<GtkBackend::Impl*>(data);
        WebKitWebView* view = webkit_download_get_web_view(download);
        NativeWindow* native = view ? impl->find(view) : nullptr;
        if (!native) {
            webkit_download_cancel(download);
            return;
        }
        // Main thread only, like every signal of the webview.
        static std::uint64_t last_id = 0;
        auto input = impl->fresh_input(native->label);
        if (!input)
            input = asked_press(download);
        auto* state = new DownloadState { impl, native->label, ++last_id, {}, input };
        WebKitURIRequest* request = webkit_download_get_request(download);
        state->url = text_or(request ? webkit_uri_request_get_uri(request) : nullptr);
        g_object_set_data_full(
            G_OBJECT(download), "velnor-download", state, [](gpointer p) { delete static_cast<DownloadState*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(download_failed_cb), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(download_finished_cb), nullptr);
    }

    // Drops the reference that starting a download handed to the shell, once the download has
    // ended and outside its own signal.
    void release_started_cb(WebKitDownload* download, gpointer)
    {
        g_idle_add(
            [](gpointer object) {
                g_object_unref(object);
                return G_SOURCE_REMOVE;
            },
            download);
    }

} // namespace

void GtkBackend::Impl::download(NativeWindow* native, const std::string& url)
{
    // The webview's own download: the window's cookies go along, and nothing navigates.
    const auto press = fresh_input(native->label);
    WebKitDownload* download = webkit_web_view_download_uri(native->view, url.c_str());
    if (download && press)
        keep_asked_press(download, *press);
    if (download)
        g_signal_connect(download, "finished", G_CALLBACK(release_started_cb), nullptr);
}

void connect_downloads(GtkBackend::Impl* impl, WebKitWebContext* context)
{
    g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), impl);
}

} // namespace shell::gtk
