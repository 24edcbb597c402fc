/*
 * Implements the in-memory test backend: each request the application makes of windows, dialogs,
 * notifications, openers and the updater is recorded and answered from queues or scripts the test
 * filled beforehand. State that worker threads touch sits under m_mutex, and m_release wakes the
 * waiters when a hold ends or a notice is withdrawn. Window records, emitted events and menus are
 * touched only on the main thread, without a lock. Updaters share one UpdaterLog through a
 * shared_ptr, so an updater kept on a worker keeps logging into the same list the test reads. The
 * constructor makes a temporary root that the config, cache and downloads folders live under, and
 * the destructor removes it.
 */
#include "shell/fake/fake.hpp"

#include "velnor/xdg.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace shell::fake {

using namespace std::chrono_literals;

// Shared by the backend and the updaters it made, which may outlive it on a worker.
struct FakeBackend::UpdaterLog {
    // Guards both script and calls: every FakeUpdater step, script_updater, updater_calls and
    // updater_impl lock it.
    std::mutex mutex;
    UpdaterScript script;
    // Steps in call order across every updater made: "make" comes from updater_impl, the rest from
    // FakeUpdater.
    std::vector<std::string> calls;
};

namespace {

    // Each step logs its name and returns the script's current answer, read at call time, so a
    // script changed after the updater was made still takes effect.
    class FakeUpdater final : public Updater {
    public:
        explicit FakeUpdater(std::shared_ptr<FakeBackend::UpdaterLog> log)
            : m_log(std::move(log))
        {
        }

        Result<std::optional<UpdateOffer>> check() override
        {
            std::lock_guard lock(m_log->mutex);
            m_log->calls.push_back("check");
            return m_log->script.check;
        }

        Result<Bytes> download(const UpdateOffer& offer, const DownloadProgress& progress) override
        {
            // The lock is held only while logging and copying the answer, so the progress
            // callbacks run unlocked; a callback that calls updater_calls would otherwise deadlock
            // on this non-recursive mutex.
            auto answer = [&] {
                std::lock_guard lock(m_log->mutex);
                m_log->calls.push_back("download " + offer.version);
                return m_log->script.download;
            }();
            if (answer.ok()) {
                // Both chunk arguments are the byte count, e.g. a 5-byte script reports
                // on_chunk(5, 5) then on_complete; a failing script reports nothing.
                if (progress.on_chunk)
                    progress.on_chunk(answer->size(), answer->size());
                if (progress.on_complete)
                    progress.on_complete();
            }
            return answer;
        }

        Result<void> remove_leftovers() override
        {
            std::lock_guard lock(m_log->mutex);
            m_log->calls.push_back("remove leftovers");
            return m_log->script.remove_leftovers;
        }

        Result<void> install(const Bytes& archive) override
        {
            std::lock_guard lock(m_log->mutex);
            // Only the size is logged: a 3-byte archive gives "install 3 bytes".
            m_log->calls.push_back("install " + std::to_string(archive.size()) + " bytes");
            return m_log->script.install;
        }

    private:
        std::shared_ptr<FakeBackend::UpdaterLog> m_log;
    };

} // namespace

// ---- PageAnswer -------------------------------------------------------------------------------

bool PageAnswer::ready()
{
    std::lock_guard lock(mutex);
    return answer.has_value();
}

bool PageAnswer::resolved()
{
    std::lock_guard lock(mutex);
    // Any answer that is not a Failure counts as resolved, raw bytes included.
    return answer && !std::holds_alternative<Responder::Failure>(*answer);
}

bool PageAnswer::rejected()
{
    std::lock_guard lock(mutex);
    return answer && std::holds_alternative<Responder::Failure>(*answer);
}

// With no answer the result is the JSON string "<no answer>", and a raw answer gives "<bytes>", so
// tests can compare either as a value.
Json PageAnswer::json()
{
    std::lock_guard lock(mutex);
    if (!answer)
        return Json("<no answer>");
    if (auto* value = std::get_if<Responder::Value>(&*answer))
        return value->json;
    if (auto* failure = std::get_if<Responder::Failure>(&*answer))
        return failure->error;
    return Json("<bytes>");
}

// Both a missing answer and a JSON answer give empty bytes, so an empty result does not tell them
// apart.
Bytes PageAnswer::bytes()
{
    std::lock_guard lock(mutex);
    if (answer) {
        if (auto* raw = std::get_if<Responder::Raw>(&*answer))
            return raw->bytes;
    }
    return {};
}

// ---- construction -----------------------------------------------------------------------------

std::shared_ptr<FakeBackend> FakeBackend::create() { return std::shared_ptr<FakeBackend>(new FakeBackend()); }

FakeBackend::FakeBackend()
    : m_updater(std::make_shared<UpdaterLog>())
{
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::string pattern = (velnor::xdg::temporary() / "velnor-fake-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // If mkdtemp fails, m_root stays empty: config_dir_impl and cache_dir_impl then return errors
    // and the destructor removes nothing.
    if (mkdtemp(buffer.data()))
        m_root = buffer.data();
}

FakeBackend::~FakeBackend()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_root.empty())
        std::filesystem::remove_all(m_root, ignored);
}

Result<void> FakeBackend::install_impl() { return {}; }

void FakeBackend::run_impl()
{
    m_running = true;
    // Open requests that arrived before running are delivered first, then Ready, then setup;
    // clearing them afterwards keeps a second run from delivering them again.
    for (auto& urls : m_pending_launch_requests)
        deliver_run_event(RunEvent { RunEvent::Opened { urls } });
    m_pending_launch_requests.clear();
    deliver_run_event(RunEvent { RunEvent::Ready {} });
    deliver_setup();
}

// ---- read back --------------------------------------------------------------------------------

FakeWindow* FakeBackend::find(const std::string& label)
{
    // Linear search in build order; build_window_impl accepts repeated labels, and then the first
    // one built is the one found.
    for (auto& [name, window] : m_windows) {
        if (name == label)
            return window.get();
    }
    return nullptr;
}

std::vector<std::string> FakeBackend::labels_in_order()
{
    std::vector<std::string> labels;
    for (auto& [name, window] : m_windows)
        labels.push_back(name);
    return labels;
}

// A copy taken without the lock, so it is meant for the main thread only.
std::vector<Emitted> FakeBackend::emitted() { return m_emitted; }
std::vector<std::string> FakeBackend::opened_urls()
{
    std::lock_guard lock(m_mutex);
    return m_opened_urls;
}
std::vector<std::filesystem::path> FakeBackend::revealed()
{
    std::lock_guard lock(m_mutex);
    return m_revealed;
}
std::optional<std::int64_t> FakeBackend::badge() { return m_badge; }
std::optional<MenuBar> FakeBackend::menu() { return m_menu; }
std::vector<MessageDialog> FakeBackend::message_dialogs()
{
    std::lock_guard lock(m_mutex);
    return m_message_dialogs;
}
std::vector<SaveDialog> FakeBackend::save_dialogs()
{
    std::lock_guard lock(m_mutex);
    return m_save_dialogs;
}
std::vector<FolderDialog> FakeBackend::folder_dialogs()
{
    std::lock_guard lock(m_mutex);
    return m_folder_dialogs;
}
std::vector<Notification> FakeBackend::notifications()
{
    std::lock_guard lock(m_mutex);
    return m_notifications;
}
void FakeBackend::script_updater(UpdaterScript script)
{
    std::lock_guard lock(m_updater->mutex);
    m_updater->script = std::move(script);
}

std::vector<std::string> FakeBackend::updater_calls()
{
    std::lock_guard lock(m_updater->mutex);
    return m_updater->calls;
}

Result<std::shared_ptr<Updater>> FakeBackend::updater_impl()
{
    // The error is copied out under the lock and turned into a Result after it is released; "make"
    // is logged even when making fails, and every make fails while make_error is set.
    std::optional<std::string> error;
    {
        std::lock_guard lock(m_updater->mutex);
        m_updater->calls.push_back("make");
        error = m_updater->script.make_error;
    }
    if (error)
        return Error { *error };
    // Every updater made here shares m_updater, so their calls interleave in one list.
    return std::shared_ptr<Updater>(std::make_shared<FakeUpdater>(m_updater));
}

int FakeBackend::restarts()
{
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

std::vector<std::type_index> FakeBackend::state_order() const
{
    std::vector<std::type_index> order;
    for (const auto& [type, state] : registrations().states)
        order.push_back(type);
    return order;
}

// ---- Backend implementation -------------------------------------------------------------------

FakeWindow* FakeBackend::must_find(const std::string& label) { return find(label); }

Result<void> FakeBackend::build_window_impl(WindowConfig config)
{
    // While a build failure is set, each build fails and nothing is recorded.
    if (m_build_failure)
        return Error { *m_build_failure };
    auto window = std::make_unique<FakeWindow>();
    window->url = config.url;
    window->title = config.title;
    window->visible = config.visible;
    // url, title and visible are copied before config is moved, and the label is read back from
    // the moved-into config.
    window->config = std::move(config);
    const std::string label = window->config.label;
    // Appended in build order, which labels_in_order and labels_impl return.
    m_windows.emplace_back(label, std::move(window));
    return {};
}

std::vector<std::string> FakeBackend::labels_impl() { return labels_in_order(); }

// Declares `window` in the enclosing function and returns an error Result early, so it fits only
// methods that return a Result.
#define VELNOR_FAKE_WINDOW(label)                                                                                      \
    FakeWindow* window = must_find(label);                                                                             \
    if (!window)                                                                                                       \
        return Error { "window not found" };

Result<void> FakeBackend::window_show_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("show");
    window->visible = true;
    return {};
}

Result<void> FakeBackend::window_hide_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("hide");
    window->visible = false;
    return {};
}

Result<void> FakeBackend::window_unminimize_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("unminimize");
    window->minimized = false;
    return {};
}

Result<void> FakeBackend::window_set_focus_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("focus");
    // Besides setting the flags, move_focus posts the focus events to both windows' handlers.
    move_focus(label);
    return {};
}

// Reads the flag without recording a request.
Result<bool> FakeBackend::window_is_focused_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    return window->focused;
}

Result<void> FakeBackend::window_navigate_impl(const std::string& label, const std::string& url)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("navigate " + url);
    window->navigations.push_back(url);
    window->url = url;
    return {};
}

Result<void> FakeBackend::window_reload_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("reload");
    ++window->reloads;
    return {};
}

Result<void> FakeBackend::window_eval_impl(const std::string& label, const std::string& script)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("eval");
    window->evaluations.push_back(script);
    return {};
}

namespace {

    // What a webview suggests for a response that names no file: the URL's last path segment.
    std::string suggested_name(const std::string& url)
    {
        // Query and fragment are cut first: "/files/report.pdf?v=2#top" becomes "report.pdf". With
        // no '/', npos + 1 is 0 and the whole path is kept; a path ending in '/' gives "download".
        const std::string path = url.substr(0, url.find_first_of("?#"));
        const std::string name = path.substr(path.find_last_of('/') + 1);
        return name.empty() ? "download" : name;
    }

} // namespace

Result<void> FakeBackend::window_download_impl(const std::string& label, const std::string& url)
{
    VELNOR_FAKE_WINDOW(label)
    if (m_download_failure)
        return Error { *m_download_failure };
    window->requests.push_back("download " + url);
    window->downloads.push_back({ url, 0, std::nullopt });
    // The index is captured instead of a pointer, since the vector may reallocate before the
    // posted task runs.
    const std::size_t index = window->downloads.size() - 1;
    // Where the webview would write when the handler does not say: the user's downloads folder.
    const std::filesystem::path suggested = m_root / "downloads" / suggested_name(url);
    // The download starts only when the test drains the queue; until then the entry keeps id 0 and
    // no destination. The task holds a shared_ptr to the backend and looks the window up again,
    // since it may have closed by then.
    return post_impl([self = std::static_pointer_cast<FakeBackend>(shared_from_this()), label, url, index, suggested] {
        std::error_code ignored;
        std::filesystem::create_directories(suggested.parent_path(), ignored);
        const Download started = self->start_download(label, url, suggested);
        if (FakeWindow* window = self->find(label)) {
            window->downloads[index].id = started.id;
            window->downloads[index].destination = started.destination;
        }
    });
}

Result<std::string> FakeBackend::window_url_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    return window->url;
}

Result<bool> FakeBackend::window_is_loading_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    return window->loading;
}

Result<void> FakeBackend::window_close_impl(const std::string& label)
{
    VELNOR_FAKE_WINDOW(label)
    window->requests.push_back("close");
    close_window(label);
    return {};
}

#undef VELNOR_FAKE_WINDOW

void FakeBackend::emitted_impl(const std::optional<std::string>& target, const std::string& event, const Json& payload)
{
    // Recorded whether or not any page listens.
    m_emitted.push_back({ target, event, payload });
}

void FakeBackend::deliver_event_impl(const std::string& label, const std::string& event, const Json& payload)
{
    // An event for an unknown label is dropped silently.
    if (FakeWindow* window = find(label))
        window->heard.push_back({ label, event, payload });
}

Result<void> FakeBackend::set_badge_impl(const std::string& label, std::optional<std::int64_t> count)
{
    // The label only has to exist: one badge value is kept for the whole application.
    if (!find(label))
        return Error { "window not found" };
    m_badge = count;
    return {};
}

MenuBar FakeBackend::default_menu_impl() const
{
    // Without set_default_menu, the base class's default menu is used.
    return m_default_menu ? *m_default_menu : Backend::default_menu_impl();
}

Result<void> FakeBackend::set_menu_impl(const MenuBar& menu)
{
    m_menu = menu;
    return {};
}

void FakeBackend::message_dialog_impl(MessageDialog dialog, std::function<void(bool)> answer)
{
    // The answer is taken from the queue at call time, defaulting to false when empty; it is
    // delivered on a spawned thread that waits out any message-dialog hold.
    bool confirmed = false;
    {
        std::lock_guard lock(m_mutex);
        m_message_dialogs.push_back(std::move(dialog));
        if (!m_message_answers.empty()) {
            confirmed = m_message_answers.front();
            m_message_answers.pop_front();
        }
    }
    // The answer arrives on a thread of the dialog facility, never inline; a held dialog stays
    // open until the test lets it go.
    spawn([this, answer = std::move(answer), confirmed] {
        {
            std::unique_lock lock(m_mutex);
            m_release.wait(lock, [this] { return !m_messages_held; });
        }
        // Called outside the lock, so the answer handler may call back into the backend.
        answer(confirmed);
    });
}

std::optional<std::filesystem::path> FakeBackend::save_dialog_impl(SaveDialog dialog)
{
    // The dialog is recorded before waiting, so a test can see it open during a hold; the answer
    // is taken after the hold ends, so answers queued meanwhile still count, and an empty queue
    // gives nullopt.
    std::unique_lock lock(m_mutex);
    m_save_dialogs.push_back(std::move(dialog));
    m_release.wait(lock, [this] { return !m_file_dialogs_held; });
    if (m_save_answers.empty())
        return std::nullopt;
    auto answer = m_save_answers.front();
    m_save_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> FakeBackend::folder_dialog_impl(FolderDialog dialog)
{
    std::unique_lock lock(m_mutex);
    m_folder_dialogs.push_back(std::move(dialog));
    m_release.wait(lock, [this] { return !m_file_dialogs_held; });
    if (m_folder_answers.empty())
        return std::nullopt;
    auto answer = m_folder_answers.front();
    m_folder_answers.pop_front();
    return answer;
}

bool FakeBackend::notify_impl(Notification notification)
{
    // Copied before the notification is moved into m_notifications.
    const auto withdrawal = notification.withdrawal;
    const auto withdrawn = [&] { return withdrawal && withdrawal->withdrawn(); };
    if (withdrawal)
        withdrawal->on_withdraw([this] {
            std::lock_guard lock(m_mutex);
            m_release.notify_all();
        });
    bool clicked = false;
    {
        std::unique_lock lock(m_mutex);
        m_release.wait(lock, [&] { return !m_posting_held || withdrawn(); });
        // A notice withdrawn while posting was held is never recorded and never gets its posted
        // callback.
        const bool recorded = !withdrawn();
        if (recorded) {
            const auto posted = notification.posted;
            m_notifications.push_back(std::move(notification));
            // The lock is released around the posted callback so it can use the backend's locked
            // readers.
            lock.unlock();
            if (posted)
                posted();
            lock.lock();
            m_release.wait(lock, [&] { return !m_notifications_held || withdrawn(); });
        }
        // A withdrawn notice answers "not clicked" and leaves the queued answers to later ones.
        if (!withdrawn() && !m_notification_answers.empty()) {
            clicked = m_notification_answers.front();
            m_notification_answers.pop_front();
        }
    }
    // Clears the callback so a later withdrawal no longer reaches this call's lambda, which
    // captures locals by reference.
    if (withdrawal)
        withdrawal->on_withdraw(nullptr);
    return clicked;
}

Result<std::vector<std::string>> FakeBackend::deep_link_current_impl()
{
    // While failing, the error replaces the URLs, even if some were recorded.
    if (m_launch_urls_error)
        return Error { "no launch URLs" };
    return m_launch_urls;
}

Result<std::filesystem::path> FakeBackend::config_dir_impl()
{
    // An empty root means mkdtemp failed in the constructor.
    if (m_root.empty())
        return Error { "no configuration folder" };
    return config_root();
}

Result<std::filesystem::path> FakeBackend::cache_dir_impl()
{
    if (m_root.empty())
        return Error { "no cache folder" };
    return cache_root();
}

bool FakeBackend::open_url_impl(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    // A busy opener drops the URL without recording it and reports false.
    if (m_opener_busy)
        return false;
    m_opened_urls.push_back(url);
    return true;
}

void FakeBackend::set_opener_busy(bool busy)
{
    std::lock_guard lock(m_mutex);
    m_opener_busy = busy;
}

Result<void> FakeBackend::open_url_and_wait_impl(const std::string& url)
{
    // Busy is not checked for waited openers; an empty answer queue means success.
    std::lock_guard lock(m_mutex);
    m_opened_urls.push_back(url);
    bool succeeded = true;
    if (!m_opener_answers.empty()) {
        succeeded = m_opener_answers.front();
        m_opener_answers.pop_front();
    }
    if (!succeeded)
        return Error { "the opener ended with status 1" };
    return {};
}

void FakeBackend::reveal_impl(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_revealed.push_back(path);
}

void FakeBackend::restart_impl()
{
    // Only counted; nothing else is restarted.
    std::lock_guard lock(m_mutex);
    ++m_restarts;
}

} // namespace shell::fake
