// What a test plays from outside the fake backend: launches, page and window activity, and the answers it queues for
// dialogs and pages.

#include "shell/fake/fake.hpp"

#include "velnor/create.hpp"

#include <algorithm>
#include <thread>

namespace shell::fake {

using namespace std::chrono_literals;

// ---- outside actions --------------------------------------------------------------------------

void FakeBackend::launch_with_open_request(std::vector<std::string> urls)
{
    // Each launch adds its URLs to the running list and also queues them as one pending request;
    // nothing is delivered here.
    m_launch_urls.insert(m_launch_urls.end(), urls.begin(), urls.end());
    m_pending_launch_requests.push_back(std::move(urls));
}

void FakeBackend::open_request(std::vector<std::string> urls)
{
    // The handler receives the URLs as JSON array text, before the Opened run event.
    if (m_open_url_handler) {
        Json payload = Json::array();
        for (const auto& url : urls)
            payload.push_back(url);
        m_open_url_handler(payload.dump());
    }
    deliver_run_event(RunEvent { RunEvent::Opened { std::move(urls) } });
    drain();
}

void FakeBackend::dock_click(bool has_visible_windows)
{
    deliver_run_event(RunEvent { RunEvent::Reopen { has_visible_windows } });
    drain();
}

void FakeBackend::second_launch(std::vector<std::string> args, std::string working_directory)
{
    deliver_second_instance(std::move(args), std::move(working_directory));
    settle();
}

void FakeBackend::choose_menu(const std::string& id)
{
    deliver_menu_event(id);
    drain();
}

void FakeBackend::exit_requested()
{
    deliver_run_event(RunEvent { RunEvent::ExitRequested {} });
    drain();
}

std::shared_ptr<PageAnswer> FakeBackend::invoke(
    const std::string& label, const std::string& origin, const std::string& command, Body body)
{
    // The test keeps this shared answer; the sink writes it under its mutex, so a reader that
    // locks it sees a whole answer.
    auto answer = std::make_shared<PageAnswer>();
    Responder responder([answer](Responder::Answer value) {
        std::lock_guard lock(answer->mutex);
        answer->answer = std::move(value);
    });
    handle_page_call(PageCall { label, origin, command, std::move(body), std::move(responder) });
    drain();
    return answer;
}

// ---- page and window activity -----------------------------------------------------------------

void FakeBackend::page_load(const std::string& label, PageLoad::Stage stage, std::optional<std::string> url)
{
    // An unknown label is ignored. A given URL replaces the window's before the callback, so the
    // callback sees the new one.
    FakeWindow* window = find(label);
    if (!window)
        return;
    if (url)
        window->url = *url;
    // loading is true only at the Started stage; any other stage clears it.
    window->loading = stage == PageLoad::Stage::Started;
    if (window->config.on_page_load)
        window->config.on_page_load(Window(shared_from_this(), label), PageLoad { stage, window->url });
    drain();
}

void FakeBackend::page_committed(const std::string& label)
{
    FakeWindow* window = find(label);
    if (!window)
        return;
    window->heard.clear();
    document_replaced(label);
}

void FakeBackend::user_presses(const std::string& label)
{
    if (find(label))
        user_input(label);
}

bool FakeBackend::request_navigation(const std::string& label, const std::string& url, bool user_initiated)
{
    FakeWindow* window = find(label);
    if (!window)
        return false;
    // Recording the press first makes the action below carry fresh input.
    if (user_initiated)
        user_input(label);
    const bool allowed = allows_navigation(window->config, NavigationAction { url, fresh_input(label).has_value() });
    // The window is looked up again after allows_navigation rather than reusing the earlier
    // pointer, and the URL changes only if it is still there.
    if (allowed && (window = find(label)))
        window->url = url;
    return allowed;
}

bool FakeBackend::request_new_window(const std::string& label, const std::string& url, bool user_initiated)
{
    FakeWindow* window = find(label);
    if (!window)
        return false;
    if (user_initiated)
        user_input(label);
    return allows_new_window(window->config, NavigationAction { url, fresh_input(label).has_value() });
}

FakeBackend::Download FakeBackend::request_download(
    const std::string& label, const std::string& url, std::filesystem::path destination, bool user_initiated)
{
    // A press is recorded only for a window that exists; a missing window then gets an empty
    // Download below.
    if (user_initiated && find(label))
        user_input(label);
    return start_download(label, url, std::move(destination));
}

FakeBackend::Download FakeBackend::start_download(
    const std::string& label, const std::string& url, std::filesystem::path destination)
{
    FakeWindow* window = find(label);
    if (!window)
        return {};
    // Ids come from ++m_last_download, so the first is 1; the request carries the window's fresh
    // press number, if any.
    DownloadRequested request { ++m_last_download, url, std::move(destination), fresh_input(label) };
    // When the callback refuses, a failed finish with no destination is posted rather than
    // reported now, and the caller gets the id without a destination.
    if (window->config.on_download_requested
        && !window->config.on_download_requested(Window(shared_from_this(), label), request)) {
        (void)post_impl([self = std::static_pointer_cast<FakeBackend>(shared_from_this()), label,
                            finish = DownloadFinished { request.id, url, {}, false }] {
            self->report_download_finish(label, finish);
        });
        return { request.id, std::nullopt };
    }
    // If the name cannot be claimed, the download is not tracked, so finish_download for this id
    // does nothing.
    if (!velnor::claim_name(request.destination))
        return { request.id, std::nullopt };
    m_downloads[request.id] = { label, url, request.destination };
    return { request.id, request.destination };
}

void FakeBackend::finish_download(std::uint64_t id, bool success)
{
    // Unknown or already finished ids are ignored, so each download reports its finish at most
    // once.
    auto found = m_downloads.find(id);
    if (found == m_downloads.end())
        return;
    const RunningDownload download = std::move(found->second);
    // Erased before the callback runs.
    m_downloads.erase(found);
    report_download_finish(download.label, DownloadFinished { id, download.url, download.destination, success });
    drain();
}

void FakeBackend::report_download_finish(const std::string& label, const DownloadFinished& finish)
{
    FakeWindow* window = find(label);
    if (window && window->config.on_download_finished)
        window->config.on_download_finished(Window(shared_from_this(), label), finish);
}

void FakeBackend::user_closes(const std::string& label)
{
    close_window(label);
    drain();
}

void FakeBackend::user_focuses(const std::string& label) { move_focus(label); }

void FakeBackend::user_minimizes(const std::string& label)
{
    FakeWindow* window = find(label);
    if (!window)
        return;
    window->minimized = true;
    // Minimizing the focused window leaves no window focused.
    if (window->focused)
        move_focus(std::nullopt);
}

void FakeBackend::move_focus(const std::optional<std::string>& label)
{
    // The window losing the focus hears it first, as from a window manager; the events wait in
    // the main-thread queue, as the real shell's do.
    std::vector<std::pair<std::string, WindowEvent::Kind>> events;
    // Unfocused events go to the front and Focused ones to the back, so every loss comes before
    // the gain. Moving focus from A to B posts A Unfocused, then B Focused, whatever their order
    // in m_windows.
    for (auto& [name, window] : m_windows) {
        if (window->focused && name != label) {
            window->focused = false;
            events.insert(events.begin(), { name, WindowEvent::Kind::Unfocused });
        } else if (!window->focused && name == label) {
            window->focused = true;
            events.emplace_back(name, WindowEvent::Kind::Focused);
        }
    }
    // The posted tasks hold only a weak pointer, so they do not keep the backend alive; if it is
    // gone, the event is dropped.
    std::weak_ptr<Backend> weak = shared_from_this();
    for (const auto& event : events) {
        (void)post_impl([weak, name = event.first, kind = event.second] {
            if (auto self = std::static_pointer_cast<FakeBackend>(weak.lock()))
                self->window_event(name, kind);
        });
    }
}

void FakeBackend::close_window(const std::string& label)
{
    auto found
        = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& entry) { return entry.first == label; });
    if (found == m_windows.end())
        return;
    // The window is removed before its Destroyed event, and its label is saved only if
    // keeps_window_state says so.
    m_windows.erase(found);
    if (keeps_window_state(label))
        m_saved_states.push_back(label);
    window_event(label, WindowEvent::Kind::Destroyed);
}

// ---- queued answers ---------------------------------------------------------------------------

void FakeBackend::answer_message(bool confirmed)
{
    std::lock_guard lock(m_mutex);
    // Each answer is appended at the back of its own queue under m_mutex.
    m_message_answers.push_back(confirmed);
}
void FakeBackend::answer_save(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(m_mutex);
    m_save_answers.push_back(std::move(path));
}
void FakeBackend::answer_folder(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(m_mutex);
    m_folder_answers.push_back(std::move(path));
}
void FakeBackend::answer_notification(bool clicked)
{
    std::lock_guard lock(m_mutex);
    m_notification_answers.push_back(clicked);
}
void FakeBackend::answer_opener(bool succeeded)
{
    std::lock_guard lock(m_mutex);
    m_opener_answers.push_back(succeeded);
}
// The flag changes under the mutex, and then every waiter on m_release is woken to recheck its
// hold.
void FakeBackend::set_hold(bool& hold, bool held)
{
    {
        std::lock_guard lock(m_mutex);
        hold = held;
    }
    m_release.notify_all();
}
void FakeBackend::hold_notifications(bool held) { set_hold(m_notifications_held, held); }
void FakeBackend::hold_posting(bool held) { set_hold(m_posting_held, held); }
void FakeBackend::hold_message_dialogs(bool held) { set_hold(m_messages_held, held); }
void FakeBackend::hold_file_dialogs(bool held) { set_hold(m_file_dialogs_held, held); }
void FakeBackend::fail_window_builds(std::optional<std::string> error) { m_build_failure = std::move(error); }
void FakeBackend::fail_window_downloads(std::optional<std::string> error) { m_download_failure = std::move(error); }
void FakeBackend::set_default_menu(MenuBar menu) { m_default_menu = std::move(menu); }
void FakeBackend::set_launch_urls_error(bool failing) { m_launch_urls_error = failing; }

} // namespace shell::fake
