#pragma once

// The desktop webview shell as the application sees it.
//
// Thread-safety: `App` and `Window` are cheap handles, copyable and usable from any thread.
// Every GTK/WebKit call happens on the main thread; a call made on another thread is carried
// there and the caller waits for it (inline when already on the main thread). The main thread
// never waits on a worker. Handlers given to the shell run on the main thread unless a comment
// says otherwise.

#include "shell/types.hpp"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <typeindex>
#include <unordered_map>

namespace shell {

class Backend;
class Updater;

class Window {
public:
    Window(std::shared_ptr<Backend> backend, std::string label);

    const std::string& label() const { return m_label; }

    Result<void> show();
    Result<void> hide();
    Result<void> unminimize();
    Result<void> set_focus();
    Result<bool> is_focused();
    Result<void> navigate(const std::string& url);
    Result<void> reload();
    Result<void> eval(const std::string& script);
    // Downloads `url` as a link of the page would (the page's cookies go along), through the
    // window's download handlers, while the page stays where it is. Only http and https URLs.
    Result<void> download(const std::string& url);
    Result<std::string> url();
    // Whether the page is still loading: a script evaluated meanwhile may run in the document
    // that is about to be replaced.
    Result<bool> is_loading();
    Result<void> close();
    // Sends an event to this window's page only.
    Result<void> emit(const std::string& event, const Json& payload);
    // Sets the application's badge; none removes it.
    Result<void> set_badge_count(std::optional<std::int64_t> count);
    // Replaces the window's event handler (main thread).
    void on_event(std::function<void(const WindowEvent&)> handler);

private:
    std::shared_ptr<Backend> m_backend;
    std::string m_label;
};

// A page's call of a command, as the bridge hands it to the application after the
// permission check passed.
struct Invoke {
    std::string command;
    Body body;
    Window window;
    Responder responder;
};

class App;
// Answers whether the command name was known. It takes the call (moves from it) only when
// it handles it; for an unknown name the bridge answers "Command NAME not found".
using CommandHandler = std::function<bool(App, Invoke&)>;
using SetupHandler = std::function<void(App)>;
using RunEventHandler = std::function<void(App, const RunEvent&)>;
using MenuFunction = std::function<Result<MenuBar>(App)>;
using MenuEventHandler = std::function<void(App, const std::string& id)>;
// Runs on the asynchronous runtime, never on the main thread.
using SecondInstanceHandler = std::function<void(App, std::vector<std::string> args, std::string working_directory)>;
using OpenUrlHandler = std::function<void(const std::string& payload_json)>;

// Everything registered before the application is built.
struct Registrations {
    std::optional<SecondInstanceHandler> single_instance;
    bool deep_link = false;
    bool dialogs = false;
    bool updater = false;
    std::optional<WindowStateSettings> window_state;
    std::vector<std::string> facility_order;

    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    CommandHandler command_handler;
    MenuFunction menu;
    MenuEventHandler menu_event;
    SetupHandler setup;
};

// The engine behind the handles. Public non-virtual methods hold the rules every backend
// shares (argument checks, main-thread marshalling, the bridge's permission check); the
// protected *_impl virtuals are what a backend implements.
class Backend : public std::enable_shared_from_this<Backend> {
public:
    virtual ~Backend();

    // Called once by Builder::build, on the main thread.
    Result<void> install(Registrations registrations, std::shared_ptr<const Context> context);
    const Context& context() const { return *m_context; }

    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

    // Queues `task` on the main thread; fails once the event loop has ended.
    Result<void> run_on_main(std::function<void()> task);
    // Runs `task` on the main thread and waits for it (inline on the main thread).
    template <typename F> auto run_on_main_sync(F&& task) -> decltype(task());
    // Runs `task` on the main thread after `delay`.
    Result<void> run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs `task` on the asynchronous runtime (a small worker pool).
    void spawn(std::function<void()> task);
    // The clock the shell's budgets and its record of presses run on: the steady clock, or a
    // backend's own (the fake's virtual one). Any thread.
    InputRecord::Clock::time_point clock_now() const { return clock_now_impl(); }

    // ---- windows
    Result<Window> build_window(WindowConfig config);
    std::optional<Window> window(const std::string& label);
    std::vector<Window> windows();

    Result<void> window_show(const std::string& label);
    Result<void> window_hide(const std::string& label);
    Result<void> window_unminimize(const std::string& label);
    Result<void> window_set_focus(const std::string& label);
    Result<bool> window_is_focused(const std::string& label);
    Result<void> window_navigate(const std::string& label, const std::string& url);
    Result<void> window_reload(const std::string& label);
    Result<void> window_eval(const std::string& label, const std::string& script);
    Result<void> window_download(const std::string& label, const std::string& url);
    Result<std::string> window_url(const std::string& label);
    Result<bool> window_is_loading(const std::string& label);
    Result<void> window_close(const std::string& label);
    void window_on_event(const std::string& label, std::function<void(const WindowEvent&)> handler);

    // ---- events to pages (each reaches only the pages that listen for it)
    Result<void> emit_all(const std::string& event, const Json& payload);
    Result<void> emit_to(const std::string& label, const std::string& event, const Json& payload);

    // ---- managed state
    template <typename T> T& state() const;

    // ---- menus
    // The platform's default menu bar, on which the application builds its own.
    MenuBar default_menu() const;

    // ---- dialogs (the blocking ones must not be called on the main thread; a runtime worker
    // that waits in one does not count against the runtime's bound meanwhile)
    // `answer` runs on a thread of the dialog facility with whether OK was chosen.
    void message_dialog(MessageDialog dialog, std::function<void(bool)> answer);
    std::optional<std::filesystem::path> save_dialog(SaveDialog dialog);
    std::optional<std::filesystem::path> folder_dialog(FolderDialog dialog);

    // Posts a notification and waits for the answer: true when it was clicked. A withdrawal
    // (Notification::withdrawal) ends the wait as not clicked and takes the notice away; one
    // withdrawn before it was posted is not shown. Blocks, so it is called on a thread made for it.
    bool notify(Notification notification);

    // ---- facilities and platform services
    Result<std::vector<std::string>> deep_link_current();
    void deep_link_on_open_url(OpenUrlHandler handler);
    Result<std::filesystem::path> config_dir();
    Result<std::filesystem::path> cache_dir();
    // Hands a URL to the system's opener; the outcome is ignored. The GTK backend runs the
    // opener on a worker of its own, one at a time, and never waits for it on the caller; past a
    // bound on the URLs waiting there, the URL is dropped (false).
    bool open_url(const std::string& url);
    // Runs the system's opener on `url` (the URL its only argument, no shell, nothing on its
    // standard streams) and waits for it to end: an error when it could not be started or ended
    // with a failure. An opener that is still running after a few seconds (some open a browser in
    // the foreground until it closes) counts as done and is left to run. Blocks, so it is called
    // on a thread of the caller's own, never on the main thread. Thread-safe.
    Result<void> open_url_and_wait(const std::string& url);
    // Hands a URL that the page of window `label` led to to the system's opener. A fresh press
    // on the window (InputRecord) pays for one such URL, of a navigation or a new window alike;
    // the others count against the window's HandOffBudget and are dropped once that is spent.
    HandOff open_url_for(const std::string& label, const std::string& url);
    // Shows a file selected in the file manager; returns at once, without an outcome. The file
    // manager shows one file at a time, so a backend may drop a reveal asked while several wait.
    void reveal(const std::filesystem::path& path);
    // Starts the application again with the arguments it was given, from where it was launched
    // (so an installed update runs), and ends this process.
    void restart();
    // The self-update facility's updater, made from the context's update settings. Fails when
    // the facility is not registered or cannot work here (shell/updater.hpp). Any thread.
    Result<std::shared_ptr<Updater>> updater();

    // The bridge: a page's call, already parsed by the backend. Runs on the main thread.
    // Checks the permission table first; only then does the shell or the application act.
    struct PageCall {
        std::string label;
        std::string origin; // the calling frame's origin; empty when the request had none
        std::string command;
        Body body;
        Responder responder;
    };
    void handle_page_call(PageCall call);
    // Whether a page call may go ahead. A caller without an origin, or with the opaque "null"
    // origin (a sandboxed or data: frame), cannot be told from any other, so it is refused
    // whatever the table says; every other origin is judged by the permission table.
    bool call_allowed(std::string_view command, std::string_view label, std::string_view origin) const;

    // Run events and setup, delivered by the backend's event loop on the main thread.
    void deliver_run_event(const RunEvent& event);
    void deliver_setup();
    void deliver_second_instance(std::vector<std::string> args, std::string working_directory);
    void deliver_menu_event(const std::string& id);
    void set_run_event_handler(RunEventHandler handler) { m_run_event_handler = std::move(handler); }

    const Registrations& registrations() const { return m_registrations; }

    // Runs the event loop with `handler` as the run-event callback. The real backend never
    // returns; the fake delivers the launch events and the setup hook, then returns.
    void run(RunEventHandler handler);

protected:
    Backend();
    // The thread that owns the event loop; backends set it when they take the thread.
    void set_main_thread(std::thread::id id) { m_main_thread = id; }
    App handle();

    // Facilities set themselves up here (the single-instance check among them), before the
    // states and the menu are installed.
    virtual Result<void> install_impl() { return {}; }
    virtual void run_impl() = 0;

    // Queues a task on the main thread. A task that will never run must be destroyed, so
    // that a caller waiting in run_on_main_sync wakes.
    virtual Result<void> post_impl(std::function<void()> task) = 0;
    virtual Result<void> post_after_impl(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual void spawn_impl(std::function<void()> task) = 0;
    virtual InputRecord::Clock::time_point clock_now_impl() const { return InputRecord::Clock::now(); }

    virtual Result<void> build_window_impl(WindowConfig config) = 0;
    virtual std::vector<std::string> labels_impl() = 0;
    virtual Result<void> window_show_impl(const std::string& label) = 0;
    virtual Result<void> window_hide_impl(const std::string& label) = 0;
    virtual Result<void> window_unminimize_impl(const std::string& label) = 0;
    virtual Result<void> window_set_focus_impl(const std::string& label) = 0;
    virtual Result<bool> window_is_focused_impl(const std::string& label) = 0;
    virtual Result<void> window_navigate_impl(const std::string& label, const std::string& url) = 0;
    virtual Result<void> window_reload_impl(const std::string& label) = 0;
    virtual Result<void> window_eval_impl(const std::string& label, const std::string& script) = 0;
    virtual Result<void> window_download_impl(const std::string& label, const std::string& url) = 0;
    virtual Result<std::string> window_url_impl(const std::string& label) = 0;
    virtual Result<bool> window_is_loading_impl(const std::string& label) = 0;
    virtual Result<void> window_close_impl(const std::string& label) = 0;
    // Hands an event to the page of window `label`, which listens for it.
    virtual void deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) = 0;
    // What the application emitted (to one window, or to all when `target` is none), before
    // the listening pages are picked. A backend that keeps a record of it overrides this.
    virtual void emitted_impl(const std::optional<std::string>& target, const std::string& event, const Json& payload)
    {
        (void)target, (void)event, (void)payload;
    }
    virtual Result<void> set_badge_impl(const std::string& label, std::optional<std::int64_t> count) = 0;

    virtual MenuBar default_menu_impl() const;
    // Called once after install with the application's menu bar.
    virtual Result<void> set_menu_impl(const MenuBar& menu) = 0;

    virtual void message_dialog_impl(MessageDialog dialog, std::function<void(bool)> answer) = 0;
    virtual std::optional<std::filesystem::path> save_dialog_impl(SaveDialog dialog) = 0;
    virtual std::optional<std::filesystem::path> folder_dialog_impl(FolderDialog dialog) = 0;
    virtual bool notify_impl(Notification notification) = 0;

    virtual Result<std::vector<std::string>> deep_link_current_impl() = 0;
    virtual Result<std::filesystem::path> config_dir_impl() = 0;
    virtual Result<std::filesystem::path> cache_dir_impl() = 0;
    // False when the URL was dropped: the opener's queue was full.
    virtual bool open_url_impl(const std::string& url) = 0;
    virtual Result<void> open_url_and_wait_impl(const std::string& url) = 0;
    virtual void reveal_impl(const std::filesystem::path& path) = 0;
    virtual void restart_impl() = 0;
    virtual Result<std::shared_ptr<Updater>> updater_impl() = 0;

    // The shell's own page commands after the permission check (dialog message, listen,
    // unlisten). The default answers listen/unlisten from a per-window registry that
    // `listening` reads; events go only to listening pages. Each is bounded
    // (LISTENERS_PER_PAGE, EVENT_NAME_LIMIT, MESSAGE_DIALOGS_PER_WINDOW): past a bound the call
    // is refused and what the page holds stays.
    virtual void shell_command_impl(PageCall& call);
    bool listening(const std::string& label, const std::string& event) const;

    // ---- what a backend reports of its windows (main thread)
    // A new document replaced the window's page: its listeners go with it. A load that started
    // but never showed a document (one that became a download, one that failed) is no such
    // replacement, and the page that stays keeps listening.
    void document_replaced(const std::string& label);
    // The window gained or lost the focus, or went. A window that went takes its page's
    // listeners and its event handler with it, and the handler hears that last.
    void window_event(const std::string& label, WindowEvent::Kind kind);
    // The window's navigation policy, asked through the family of handlers its config set: the
    // one told whether a person started the navigation when set, else the one given the address.
    // Without either a navigation is allowed and a new window is not.
    static bool allows_navigation(const WindowConfig& config, const NavigationAction& action);
    static bool allows_new_window(const WindowConfig& config, const NavigationAction& action);
    // A person pressed a button or key on the window (never a script's synthetic event).
    void user_input(const std::string& label) { m_input.record(label, clock_now()); }
    // The window's press that is fresh now (InputRecord::fresh).
    std::optional<std::uint64_t> fresh_input(const std::string& label) const
    {
        return m_input.fresh(label, clock_now());
    }
    // Whether the window-state facility keeps the state of window `label`.
    bool keeps_window_state(const std::string& label) const;

    // Drops every handler the application registered. Handlers hold the application handle,
    // so a backend that ends before the process does breaks the cycle here.
    void release_handlers();

    OpenUrlHandler m_open_url_handler;

private:
    friend class Window;
    friend class App;
    friend class Builder;

    // Main thread only.
    bool has_window(const std::string& label);
    std::vector<std::pair<std::string, std::function<void(const WindowEvent&)>>> m_window_handlers;

    std::thread::id m_main_thread;
    Registrations m_registrations;
    std::shared_ptr<const Context> m_context;
    RunEventHandler m_run_event_handler;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    struct Listener {
        std::uint64_t id;
        std::string label;
        std::string event;
    };
    mutable std::mutex m_listeners_mutex;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener = 1;
    // Shared with the dialogs' answers, which may come after the window has gone.
    std::shared_ptr<WindowCounter> m_open_messages = std::make_shared<WindowCounter>(MESSAGE_DIALOGS_PER_WINDOW);

    InputRecord m_input;
    HandOffBudget m_hand_off_budget;
};

// The application handle: a shared reference to the running shell.
class App {
public:
    explicit App(std::shared_ptr<Backend> backend)
        : m_backend(std::move(backend))
    {
    }
    Backend* operator->() const { return m_backend.get(); }
    Backend& backend() const { return *m_backend; }
    const std::shared_ptr<Backend>& shared() const { return m_backend; }

    template <typename T> T& state() const { return m_backend->state<T>(); }

private:
    std::shared_ptr<Backend> m_backend;
};

// Collects the registrations in order, then builds the application on a backend.
class Builder {
public:
    Builder& single_instance(SecondInstanceHandler handler);
    Builder& deep_link();
    Builder& dialogs();
    Builder& updater();
    Builder& window_state(WindowStateSettings settings);

    template <typename T> Builder& manage(std::shared_ptr<T> state)
    {
        m_registrations.states.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(state));
        return *this;
    }

    Builder& invoke_handler(CommandHandler handler);
    Builder& menu(MenuFunction function);
    Builder& on_menu_event(MenuEventHandler handler);
    Builder& setup(SetupHandler handler);

    const Registrations& registrations() const { return m_registrations; }

    // Installs everything on the backend: states, context, menu (built through the menu
    // function). Fails with the shell's error.
    Result<App> build(std::shared_ptr<Backend> backend, std::shared_ptr<const Context> context);

private:
    Registrations m_registrations;
};

// ---- template definitions ----------------------------------------------------------------

namespace detail {

    // Where a task run on the main thread leaves its result. The waiting side wakes when the
    // task has run, or when the task was destroyed unrun (the event loop ended).
    template <typename R> struct SyncSlot {
        std::mutex mutex;
        std::condition_variable ready;
        bool finished = false;
        std::optional<std::conditional_t<std::is_void_v<R>, int, R>> value;

        void finish()
        {
            std::lock_guard lock(mutex);
            finished = true;
            ready.notify_all();
        }
    };

    template <typename R> struct SyncToken {
        explicit SyncToken(std::shared_ptr<SyncSlot<R>> s)
            : slot(std::move(s))
        {
        }
        SyncToken(const SyncToken&) = delete;
        SyncToken& operator=(const SyncToken&) = delete;
        ~SyncToken() { slot->finish(); }
        std::shared_ptr<SyncSlot<R>> slot;
    };

} // namespace detail

template <typename F> auto Backend::run_on_main_sync(F&& task) -> decltype(task())
{
    using R = decltype(task());
    if (on_main_thread())
        return task();
    auto slot = std::make_shared<detail::SyncSlot<R>>();
    auto token = std::make_shared<detail::SyncToken<R>>(slot);
    auto posted = post_impl([token, &task] {
        if constexpr (std::is_void_v<R>) {
            task();
            token->slot->value.emplace(0);
        } else {
            token->slot->value.emplace(task());
        }
    });
    token.reset();
    if (posted.ok()) {
        std::unique_lock lock(slot->mutex);
        slot->ready.wait(lock, [&] { return slot->finished; });
    }
    if constexpr (std::is_void_v<R>) {
        return;
    } else {
        if (slot->value)
            return std::move(*slot->value);
        if constexpr (std::is_constructible_v<R, Error>)
            return R(Error { "the event loop has ended" });
        else
            return R {};
    }
}

template <typename T> T& Backend::state() const
{
    auto found = m_states.find(std::type_index(typeid(T)));
    // Every state is registered before the application is built; a miss is a programmer error.
    assert(found != m_states.end());
    return *static_cast<T*>(found->second.get());
}

} // namespace shell
