#include "shell/gtk/backend.hpp"
#include "internal.hpp"

#include "velnor/executable.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace shell::gtk {

namespace {

    // The asynchronous runtime: threads are made as work arrives and reused. A worker that waits
    // for the user in a dialog lends its place to the queue meanwhile (RuntimeLoan), so this
    // bounds only the work that runs.
    constexpr int MAX_RUNTIME_THREADS = 32;

    // Set while a thread runs a task of the runtime.
    thread_local bool on_runtime = false;

    using Task = std::function<void()>;

    gboolean run_task_cb(gpointer data)
    {
        guarded("main-thread task", [&] { (*static_cast<Task*>(data))(); });
        return G_SOURCE_REMOVE;
    }

    // Deleting the task also wakes a caller waiting in run_on_main_sync when it never ran.
    void delete_task_cb(gpointer data) { delete static_cast<Task*>(data); }

    void pool_cb(gpointer data, gpointer)
    {
        // GLib may hand an idle thread of ours to another pool afterwards.
        on_runtime = true;
        std::unique_ptr<Task> task(static_cast<Task*>(data));
        guarded("runtime task", [&] { (*task)(); });
        task.reset();
        on_runtime = false;
    }

    gboolean terminate_cb(gpointer data)
    {
        static_cast<GtkBackend::Impl*>(data)->end_loop();
        return G_SOURCE_CONTINUE;
    }

} // namespace

Result<std::shared_ptr<GtkBackend>> GtkBackend::create(int& argc, char**& argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.emplace_back(argv[i]);
    // Compacts argv in place and lowers argc; the slots past the new end are null.
    if (!gtk_init_check(&argc, &argv))
        return Error { "cannot open a display" };
    std::vector<std::string> launch_args;
    for (int i = 0; i < argc && argv[i]; ++i)
        launch_args.emplace_back(argv[i]);
    return std::shared_ptr<GtkBackend>(new GtkBackend(std::move(arguments), std::move(launch_args)));
}

std::shared_ptr<Backend> create_backend(int& argc, char**& argv)
{
    auto backend = GtkBackend::create(argc, argv);
    if (!backend.ok()) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "velnor", backend.error().message.c_str());
        std::exit(1);
    }
    return *backend;
}

GtkBackend::GtkBackend(std::vector<std::string> argv, std::vector<std::string> launch_args)
    : m_impl(std::make_unique<Impl>(*this))
{
    m_impl->argv = std::move(argv);
    m_impl->launch_args = std::move(launch_args);
    if (auto executable = velnor::running_executable())
        m_impl->executable = std::move(*executable);
    m_impl->pool = g_thread_pool_new(pool_cb, nullptr, MAX_RUNTIME_THREADS, FALSE, nullptr);
}

// The process ends through end_loop and never returns here while windows exist; the members
// that GLib still references are left to the process exit.
GtkBackend::~GtkBackend() = default;

Result<void> GtkBackend::install_impl()
{
    if (registrations().single_instance) {
        if (auto claimed = m_impl->claim_single_instance(); !claimed)
            return claimed;
    }
    if (registrations().window_state && registrations().window_state->flags != 0) {
        if (auto folder = m_impl->config_dir(); folder.ok())
            m_impl->state_file = *folder / registrations().window_state->file_name;
    }
    m_impl->register_schemes();
    notify_init(context().product_name.empty() ? "Velnor" : context().product_name.c_str());
    g_unix_signal_add(SIGTERM, terminate_cb, m_impl.get());
    g_unix_signal_add(SIGINT, terminate_cb, m_impl.get());
    return {};
}

void GtkBackend::run_impl()
{
    set_main_thread(std::this_thread::get_id());
    // Launching has finished once the loop runs: Linux has no open requests at launch (a
    // mailto link arrives as an argument), so Ready and the setup hook come first.
    auto launched = [this] {
        deliver_run_event(RunEvent { RunEvent::Ready {} });
        deliver_setup();
    };
    g_idle_add_full(G_PRIORITY_HIGH, run_task_cb, new Task(std::move(launched)), delete_task_cb);
    gtk_main();
    m_impl->loop_ended = true;
    std::fflush(nullptr);
    // Detached threads of the application may still hold the handle; static destructors must
    // not run under them.
    std::quick_exit(0);
}

void GtkBackend::Impl::end_loop()
{
    if (quitting)
        return;
    quitting = true;
    for (auto& native : windows) {
        if (native->tracked)
            save_state(native.get());
    }
    self.deliver_run_event(RunEvent { RunEvent::ExitRequested {} });
    self.deliver_run_event(RunEvent { RunEvent::Exit {} });
    loop_ended = true;
    gtk_main_quit();
}

Result<void> GtkBackend::post_impl(std::function<void()> task)
{
    if (m_impl->loop_ended)
        return Error { "the event loop has ended" };
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_cb, new Task(std::move(task)), delete_task_cb);
    return {};
}

Result<void> GtkBackend::post_after_impl(std::chrono::milliseconds delay, std::function<void()> task)
{
    if (m_impl->loop_ended)
        return Error { "the event loop has ended" };
    const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task_cb, new Task(std::move(task)), delete_task_cb);
    return {};
}

void GtkBackend::spawn_impl(std::function<void()> task)
{
    auto* boxed = new Task(std::move(task));
    GError* error = nullptr;
    if (!g_thread_pool_push(m_impl->pool, boxed, &error)) {
        g_warning("the asynchronous runtime refused a task: %s", error ? error->message : "unknown");
        g_clear_error(&error);
        delete boxed;
    }
}

RuntimeLoan::RuntimeLoan(GtkBackend::Impl* impl)
    : m_impl(on_runtime ? impl : nullptr)
{
    if (m_impl)
        m_impl->lend_runtime_place(+1);
}

RuntimeLoan::~RuntimeLoan()
{
    if (m_impl)
        m_impl->lend_runtime_place(-1);
}

void GtkBackend::Impl::lend_runtime_place(int change)
{
    std::lock_guard lock(runtime_mutex);
    lent_places += change;
    // A larger bound starts threads for tasks that wait at once; a smaller one lets the extra
    // threads end once their task is done.
    g_thread_pool_set_max_threads(pool, MAX_RUNTIME_THREADS + lent_places, nullptr);
}

// ---- windows ----------------------------------------------------------------------------------

Result<void> GtkBackend::build_window_impl(WindowConfig config) { return m_impl->build(std::move(config)); }

std::vector<std::string> GtkBackend::labels_impl()
{
    std::vector<std::string> labels;
    for (const auto& native : m_impl->windows)
        labels.push_back(native->label);
    return labels;
}

#define VELNOR_NATIVE(label)                                                                                           \
    NativeWindow* native = m_impl->find(label);                                                                        \
    if (!native)                                                                                                       \
        return Error { "window not found" };

Result<void> GtkBackend::window_show_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    gtk_widget_show(GTK_WIDGET(native->window));
    return {};
}

Result<void> GtkBackend::window_hide_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    gtk_widget_hide(GTK_WIDGET(native->window));
    return {};
}

Result<void> GtkBackend::window_unminimize_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    gtk_window_deiconify(native->window);
    return {};
}

Result<void> GtkBackend::window_set_focus_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    gtk_window_present(native->window);
    gtk_widget_grab_focus(GTK_WIDGET(native->view));
    return {};
}

Result<bool> GtkBackend::window_is_focused_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    return static_cast<bool>(gtk_window_is_active(native->window));
}

Result<void> GtkBackend::window_navigate_impl(const std::string& label, const std::string& url)
{
    VELNOR_NATIVE(label)
    webkit_web_view_load_uri(native->view, url.c_str());
    return {};
}

Result<void> GtkBackend::window_reload_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    webkit_web_view_reload(native->view);
    return {};
}

Result<void> GtkBackend::window_eval_impl(const std::string& label, const std::string& script)
{
    VELNOR_NATIVE(label)
    compat::evaluate(native->view, script);
    return {};
}

Result<void> GtkBackend::window_download_impl(const std::string& label, const std::string& url)
{
    VELNOR_NATIVE(label)
    m_impl->download(native, url);
    return {};
}

Result<std::string> GtkBackend::window_url_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    const gchar* uri = webkit_web_view_get_uri(native->view);
    return std::string(uri ? uri : native->config.url);
}

Result<bool> GtkBackend::window_is_loading_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    return static_cast<bool>(webkit_web_view_is_loading(native->view));
}

Result<void> GtkBackend::window_close_impl(const std::string& label)
{
    VELNOR_NATIVE(label)
    if (native->tracked)
        m_impl->save_state(native);
    gtk_widget_destroy(GTK_WIDGET(native->window));
    return {};
}

void GtkBackend::deliver_event_impl(const std::string& label, const std::string& event, const Json& payload)
{
    if (NativeWindow* native = m_impl->find(label))
        m_impl->deliver_event(native, event, payload);
}

Result<void> GtkBackend::set_badge_impl(const std::string& label, std::optional<std::int64_t> count)
{
    VELNOR_NATIVE(label)
    (void)native;
    m_impl->badge = count;
    m_impl->publish_badge();
    return {};
}

#undef VELNOR_NATIVE

Result<void> GtkBackend::set_menu_impl(const MenuBar& menu)
{
    m_impl->menu = menu;
    return {};
}

Result<std::vector<std::string>> GtkBackend::deep_link_current_impl()
{
    // On Linux a mailto link reaches the application as a command-line argument through its
    // desktop entry (%u), at launch or by a second launch; there is no open request to record.
    return std::vector<std::string> {};
}

Result<std::filesystem::path> GtkBackend::config_dir_impl() { return m_impl->config_dir(); }
Result<std::filesystem::path> GtkBackend::cache_dir_impl() { return m_impl->cache_dir(); }

} // namespace shell::gtk
