#pragma once

// An in-memory shell for app-logic tests. The test's thread is the main thread: tasks posted
// to the main thread wait in a queue that the test drains, timers run on a virtual clock that
// the test advances, and the asynchronous runtime uses real threads. Everything the
// application asks of the shell is recorded for the test to read back.

#include "shell/shell.hpp"
#include "shell/updater.hpp"

#include <condition_variable>
#include <deque>
#include <map>

namespace shell::fake {

struct Emitted {
    std::optional<std::string> target; // none: every page
    std::string event;
    Json payload;
};

struct FakeWindow {
    WindowConfig config;
    std::string url;
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    // Between a page load's start and its finish (FakeBackend::page_load).
    bool loading = false;
    // The requests made of the window in order: "show", "hide", "unminimize", "focus", "reload",
    // "navigate <url>", "eval", "download <url>", "close".
    std::vector<std::string> requests;
    std::vector<std::string> evaluations;
    std::vector<std::string> navigations;
    // The downloads asked of the window (Window::download). Each starts from the main loop as a
    // download of the page would (FakeBackend::request_download without a click of its own: the
    // window's fresh press goes with it, if any; the URL's last path segment as the suggested
    // name); `id` and `destination` are what that start gave, 0 and none before.
    struct Download {
        std::string url;
        std::uint64_t id = 0;
        std::optional<std::filesystem::path> destination;
    };
    std::vector<Download> downloads;
    int reloads = 0;
    // The events the current page heard: those it listened for when they were emitted.
    std::vector<Emitted> heard;
};

// The page's view of one command call.
struct PageAnswer {
    std::mutex mutex;
    std::optional<Responder::Answer> answer;

    bool ready();
    bool resolved();
    bool rejected();
    Json json(); // the resolved value, or the rejection's value
    Bytes bytes();
};

// How the fake's updater answers: each step gives what the script says, every time.
struct UpdaterScript {
    // Making the updater fails with this error.
    std::optional<std::string> make_error;
    Result<std::optional<UpdateOffer>> check = std::optional<UpdateOffer> {};
    // A successful download reports one chunk of the bytes' length, then its completion.
    Result<Bytes> download = Bytes {};
    Result<void> install = Result<void> {};
    Result<void> remove_leftovers = Result<void> {};
};

class FakeBackend : public Backend {
public:
    static std::shared_ptr<FakeBackend> create();
    ~FakeBackend() override;

    // ---- the event loop
    // Posted main-thread tasks run when the test drains them.
    void drain();
    // Moves the virtual clock on, running timers that come due (then drains).
    void advance(std::chrono::milliseconds by);
    // Drains repeatedly until `done` holds or the real-time limit passes (for work on threads).
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Drains until no task of the asynchronous runtime is running and the queue is empty.
    void settle();
    std::chrono::milliseconds now() const;
    // Ends the loop: later posts fail, queued tasks are dropped unrun, and the windows and
    // handlers (which hold the application handle) are released.
    void stop();

    // ---- outside actions
    // An open request that launches the application: delivered before the setup hook, and
    // recorded by the deep-link facility as the launch URLs.
    void launch_with_open_request(std::vector<std::string> urls);
    // An open request while running: the deep-link handler first, then the run event.
    void open_request(std::vector<std::string> urls);
    void dock_click(bool has_visible_windows = true);
    void second_launch(std::vector<std::string> args, std::string working_directory);
    void choose_menu(const std::string& id);
    void exit_requested();

    // A page call as the bridge receives it; the permission table is checked first.
    std::shared_ptr<PageAnswer> invoke(
        const std::string& label, const std::string& origin, const std::string& command, Body body = Json::object());

    // ---- page and window activity
    void page_load(const std::string& label, PageLoad::Stage stage, std::optional<std::string> url = {});
    // The started load's new document replaced the page, as it does before the load finishes;
    // a load that became a download never gets here. The old page's listeners go with it.
    void page_committed(const std::string& label);
    // A person presses a button or key on the window, now on the virtual clock.
    void user_presses(const std::string& label);
    // Asks the window's navigation policy; an allowed navigation changes the page's address.
    // `user_initiated`: a person's click started it, which presses on the window first (false: a
    // frame's or a script's own load, which has only the presses made before).
    bool request_navigation(const std::string& label, const std::string& url, bool user_initiated = true);
    bool request_new_window(const std::string& label, const std::string& url, bool user_initiated = true);
    // A download as the GTK backend runs it, a person's click first unless `user_initiated` is
    // false. The request gets the next id and the window's fresh press, and the handler may
    // replace the destination; the destination is then created exclusively, and a download whose
    // destination cannot be created ends there, without a finish. A refused download's finish
    // (failed, without a path) is posted to the main thread. The id, and the destination unless
    // the download was refused or ended.
    struct Download {
        std::uint64_t id = 0;
        std::optional<std::filesystem::path> destination;
    };
    Download request_download(const std::string& label, const std::string& url, std::filesystem::path destination,
        bool user_initiated = true);
    // The webview's finish of a running download, which reports its destination.
    void finish_download(std::uint64_t id, bool success);
    // A person closes, focuses or minimises a window. A change of focus is told to the event
    // handlers of both windows, as a window manager tells the real shell.
    void user_closes(const std::string& label);
    void user_focuses(const std::string& label);
    void user_minimizes(const std::string& label);

    // ---- queued answers (each used once, in order)
    void answer_message(bool confirmed);
    void answer_save(std::optional<std::filesystem::path> path);
    void answer_folder(std::optional<std::filesystem::path> path);
    void answer_notification(bool clicked);
    // How the next waited openers end: true as a successful run, false as one that failed.
    void answer_opener(bool succeeded);
    // While set, the opener's queue is full: hand-offs are dropped.
    void set_opener_busy(bool busy);
    // While held, a posted notice waits for its answer, as one waits for a person to click.
    void hold_notifications(bool held);
    // While held, posting a notice does not finish, as with a notification service slow to
    // answer: the notice is not recorded yet. One withdrawn meanwhile is never recorded.
    void hold_posting(bool held);
    // While held, a message dialog stays open: its answer waits until the hold ends.
    void hold_message_dialogs(bool held);
    // While held, save and folder dialogs stay open: the caller waits until the hold ends.
    void hold_file_dialogs(bool held);
    // Makes the next window builds fail with this error.
    void fail_window_builds(std::optional<std::string> error);
    // Makes the windows' own downloads fail with this error: nothing is recorded or started.
    void fail_window_downloads(std::optional<std::string> error);
    void set_default_menu(MenuBar menu);
    void set_launch_urls_error(bool failing);
    void script_updater(UpdaterScript script);
    struct UpdaterLog;

    // ---- read back
    FakeWindow* find(const std::string& label);
    // Whether the window's page has a listener for `event` in the shell's registry.
    bool page_listens(const std::string& label, const std::string& event) const { return listening(label, event); }
    std::vector<std::string> labels_in_order();
    // What the application emitted, whether or not a page listened.
    std::vector<Emitted> emitted();
    // What was handed to the system's opener, waited for or not, in order.
    std::vector<std::string> opened_urls();
    std::vector<std::filesystem::path> revealed();
    std::optional<std::int64_t> badge();
    std::optional<MenuBar> menu();
    std::vector<MessageDialog> message_dialogs();
    std::vector<SaveDialog> save_dialogs();
    std::vector<FolderDialog> folder_dialogs();
    std::vector<Notification> notifications();
    int restarts();
    // The updater's steps in order: "make", "check", "download VERSION", "install N bytes".
    std::vector<std::string> updater_calls();
    // The windows whose state the window-state facility wrote down as they closed, in order.
    std::vector<std::string> saved_window_states() const { return m_saved_states; }
    std::vector<std::string> facility_order() const { return registrations().facility_order; }
    std::vector<std::type_index> state_order() const;
    std::filesystem::path config_root() const { return m_root / "config"; }
    std::filesystem::path cache_root() const { return m_root / "cache"; }

protected:
    FakeBackend();
    Result<void> install_impl() override;
    void run_impl() override;
    Result<void> post_impl(std::function<void()> task) override;
    Result<void> post_after_impl(std::chrono::milliseconds delay, std::function<void()> task) override;
    void spawn_impl(std::function<void()> task) override;
    InputRecord::Clock::time_point clock_now_impl() const override;

    Result<void> build_window_impl(WindowConfig config) override;
    std::vector<std::string> labels_impl() override;
    Result<void> window_show_impl(const std::string& label) override;
    Result<void> window_hide_impl(const std::string& label) override;
    Result<void> window_unminimize_impl(const std::string& label) override;
    Result<void> window_set_focus_impl(const std::string& label) override;
    Result<bool> window_is_focused_impl(const std::string& label) override;
    Result<void> window_navigate_impl(const std::string& label, const std::string& url) override;
    Result<void> window_reload_impl(const std::string& label) override;
    Result<void> window_eval_impl(const std::string& label, const std::string& script) override;
    Result<void> window_download_impl(const std::string& label, const std::string& url) override;
    Result<std::string> window_url_impl(const std::string& label) override;
    Result<bool> window_is_loading_impl(const std::string& label) override;
    Result<void> window_close_impl(const std::string& label) override;
    void deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) override;
    void emitted_impl(const std::optional<std::string>& target, const std::string& event, const Json& payload) override;
    Result<void> set_badge_impl(const std::string& label, std::optional<std::int64_t> count) override;
    MenuBar default_menu_impl() const override;
    Result<void> set_menu_impl(const MenuBar& menu) override;
    void message_dialog_impl(MessageDialog dialog, std::function<void(bool)> answer) override;
    std::optional<std::filesystem::path> save_dialog_impl(SaveDialog dialog) override;
    std::optional<std::filesystem::path> folder_dialog_impl(FolderDialog dialog) override;
    bool notify_impl(Notification notification) override;
    Result<std::vector<std::string>> deep_link_current_impl() override;
    Result<std::filesystem::path> config_dir_impl() override;
    Result<std::filesystem::path> cache_dir_impl() override;
    bool open_url_impl(const std::string& url) override;
    Result<void> open_url_and_wait_impl(const std::string& url) override;
    void reveal_impl(const std::filesystem::path& path) override;
    void restart_impl() override;
    Result<std::shared_ptr<Updater>> updater_impl() override;

private:
    // Sets one of the holds under the lock and wakes whoever waits for its end.
    void set_hold(bool& hold, bool held);
    FakeWindow* must_find(const std::string& label);
    void close_window(const std::string& label);
    // Moves the focus to `label` (none: away from every window) and posts the events it makes.
    void move_focus(const std::optional<std::string>& label);
    void report_download_finish(const std::string& label, const DownloadFinished& finish);
    // A download the window starts itself, with whatever presses it had.
    Download start_download(const std::string& label, const std::string& url, std::filesystem::path destination);

    struct Timer {
        std::chrono::milliseconds due;
        std::uint64_t sequence;
        std::function<void()> task;
    };

    mutable std::mutex m_mutex; // guards everything below that threads touch
    std::deque<std::function<void()>> m_queue;
    std::vector<Timer> m_timers;
    std::uint64_t m_timer_sequence = 0;
    std::chrono::milliseconds m_now { 0 };
    bool m_stopped = false;
    int m_active_tasks = 0;

    std::deque<bool> m_message_answers;
    std::deque<std::optional<std::filesystem::path>> m_save_answers;
    std::deque<std::optional<std::filesystem::path>> m_folder_answers;
    std::deque<bool> m_notification_answers;
    std::deque<bool> m_opener_answers;
    bool m_notifications_held = false;
    bool m_posting_held = false;
    bool m_messages_held = false;
    bool m_file_dialogs_held = false;
    bool m_opener_busy = false;
    std::condition_variable m_release; // the end of a hold
    std::vector<MessageDialog> m_message_dialogs;
    std::vector<SaveDialog> m_save_dialogs;
    std::vector<FolderDialog> m_folder_dialogs;
    std::vector<Notification> m_notifications;
    std::vector<std::string> m_opened_urls;
    std::vector<std::filesystem::path> m_revealed;
    int m_restarts = 0;
    std::shared_ptr<UpdaterLog> m_updater;

    // Main thread only.
    std::vector<std::pair<std::string, std::unique_ptr<FakeWindow>>> m_windows;
    std::vector<Emitted> m_emitted;
    std::vector<std::string> m_saved_states;
    std::optional<std::int64_t> m_badge;
    std::optional<MenuBar> m_menu;
    std::optional<MenuBar> m_default_menu;
    std::optional<std::string> m_build_failure;
    std::optional<std::string> m_download_failure;
    std::vector<std::string> m_launch_urls;
    std::vector<std::vector<std::string>> m_pending_launch_requests;
    bool m_launch_urls_error = false;
    bool m_running = false;
    std::filesystem::path m_root;
    struct RunningDownload {
        std::string label;
        std::string url;
        std::filesystem::path destination;
    };
    std::uint64_t m_last_download = 0;
    std::map<std::uint64_t, RunningDownload> m_downloads;
};

} // namespace shell::fake
