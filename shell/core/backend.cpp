/*
 * The platform-neutral half of the shell. Its public calls check their arguments, move the work
 * onto the main thread through run_on_main_sync, and hand it to the *_impl members each platform
 * backend supplies. Window is a thin handle, a shared Backend plus a label, and forwards each of
 * its calls to the Backend under that label. Builder gathers registrations, and build() passes
 * them to Backend::install together with the context. Page calls enter through handle_page_call,
 * which first checks permissions and then routes to the built-in shell: commands or to the
 * registered command handler. The listener table used for event delivery is guarded by a mutex and
 * emptied for a label whenever its document is replaced or its window is destroyed.
 */
#include "shell/shell.hpp"

#include "velnor/text.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

namespace shell {

// ---- Window -----------------------------------------------------------------------------------

Window::Window(std::shared_ptr<Backend> backend, std::string label)
    : m_backend(std::move(backend))
    , m_label(std::move(label))
{
}

// A Window keeps nothing but the label, so every call hands the label to the backend afresh. A
// handle whose window has since closed still calls through, and the backend's answer for that
// label decides the result.
Result<void> Window::show() { return m_backend->window_show(m_label); }
Result<void> Window::hide() { return m_backend->window_hide(m_label); }
Result<void> Window::unminimize() { return m_backend->window_unminimize(m_label); }
Result<void> Window::set_focus() { return m_backend->window_set_focus(m_label); }
Result<bool> Window::is_focused() { return m_backend->window_is_focused(m_label); }
Result<void> Window::navigate(const std::string& url) { return m_backend->window_navigate(m_label, url); }
Result<void> Window::reload() { return m_backend->window_reload(m_label); }
Result<void> Window::eval(const std::string& script) { return m_backend->window_eval(m_label, script); }
Result<void> Window::download(const std::string& url) { return m_backend->window_download(m_label, url); }
Result<std::string> Window::url() { return m_backend->window_url(m_label); }
Result<bool> Window::is_loading() { return m_backend->window_is_loading(m_label); }
Result<void> Window::close() { return m_backend->window_close(m_label); }
Result<void> Window::emit(const std::string& event, const Json& payload)
{
    return m_backend->emit_to(m_label, event, payload);
}
Result<void> Window::set_badge_count(std::optional<std::int64_t> count)
{
    // This call goes to the main thread here instead of through a Backend::window_* wrapper.
    // Capturing by reference holds because run_on_main_sync returns the lambda's result, so the
    // lambda has run before the references go out of scope.
    return m_backend->run_on_main_sync([&] { return m_backend->set_badge_impl(m_label, count); });
}
void Window::on_event(std::function<void(const WindowEvent&)> handler)
{
    m_backend->window_on_event(m_label, std::move(handler));
}

// ---- Backend ----------------------------------------------------------------------------------

Backend::Backend()
    : m_main_thread(std::this_thread::get_id())
{
}
Backend::~Backend() = default;

// shared_from_this requires the Backend to already be owned by a shared_ptr whenever a path
// reaching handle() runs; install reaches it when it builds the menu.
App Backend::handle() { return App(shared_from_this()); }

namespace {

    // What a window shows when it is given no address.
    constexpr const char* BLANK_PAGE = "about:blank";

} // namespace

// This is a linear scan over a fresh list of labels. It does not move to the main thread itself;
// the callers invoke it inside tasks they already run there.
bool Backend::has_window(const std::string& label)
{
    const auto labels = labels_impl();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The registrations and the context are stored first because install_impl and the menu function
// run after them. An error from the facilities stops the install before the states are copied and
// before the menu is built.
Result<void> Backend::install(Registrations registrations, std::shared_ptr<const Context> context)
{
    m_registrations = std::move(registrations);
    m_context = std::move(context);
    if (auto facilities = install_impl(); !facilities)
        return facilities;
    for (auto& [type, state] : m_registrations.states)
        m_states.emplace(type, state);
    if (m_registrations.menu) {
        // The menu function receives the App handle and may fail. Its error becomes install's
        // error, and in that case no menu is set.
        auto menu = m_registrations.menu(handle());
        if (!menu)
            return menu.error();
        if (auto set = set_menu_impl(*menu); !set)
            return set;
    }
    return {};
}

// The handler is stored before run_impl starts the loop, so run events raised while the loop runs
// reach it through deliver_run_event.
void Backend::run(RunEventHandler handler)
{
    m_run_event_handler = std::move(handler);
    run_impl();
}

Result<void> Backend::run_on_main(std::function<void()> task) { return post_impl(std::move(task)); }

Result<void> Backend::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    return post_after_impl(delay, std::move(task));
}

void Backend::spawn(std::function<void()> task) { spawn_impl(std::move(task)); }

// The label and URL checks run on the calling thread. The existence check and the build share one
// main-thread task, so two builds of the same label cannot both pass the check. For example, a
// config with url "" is built showing "about:blank".
Result<Window> Backend::build_window(WindowConfig config)
{
    if (config.label.empty())
        return Error { "a window label must not be empty" };
    if (config.url.empty())
        config.url = BLANK_PAGE;
    // The label is copied because config is moved into build_window_impl inside the task, and the
    // label is still needed afterwards for the returned handle.
    const std::string label = config.label;
    auto built = run_on_main_sync([&]() -> Result<void> {
        if (has_window(label))
            return Error { "a webview with label `" + label + "` already exists" };
        return build_window_impl(std::move(config));
    });
    if (!built)
        return built.error();
    return Window(shared_from_this(), label);
}

std::optional<Window> Backend::window(const std::string& label)
{
    // Only the existence check runs on the main thread. The returned handle does not keep the
    // window open, so it may close right after this check.
    const bool exists = run_on_main_sync([&] { return has_window(label); });
    if (!exists)
        return std::nullopt;
    return Window(shared_from_this(), label);
}

std::vector<Window> Backend::windows()
{
    // The labels are a snapshot taken on the main thread; windows built or closed later do not
    // change the returned list.
    auto labels = run_on_main_sync([&] { return labels_impl(); });
    std::vector<Window> result;
    result.reserve(labels.size());
    for (auto& label : labels)
        result.emplace_back(shared_from_this(), std::move(label));
    return result;
}

// Wraps one impl call in a main-thread task and returns that call's own result, so each window_*
// below runs its impl on the main thread.
#define VELNOR_ON_MAIN(call) run_on_main_sync([&] { return call; })

Result<void> Backend::window_show(const std::string& label) { return VELNOR_ON_MAIN(window_show_impl(label)); }
Result<void> Backend::window_hide(const std::string& label) { return VELNOR_ON_MAIN(window_hide_impl(label)); }
Result<void> Backend::window_unminimize(const std::string& label)
{
    return VELNOR_ON_MAIN(window_unminimize_impl(label));
}
Result<void> Backend::window_set_focus(const std::string& label)
{
    return VELNOR_ON_MAIN(window_set_focus_impl(label));
}
Result<bool> Backend::window_is_focused(const std::string& label)
{
    return VELNOR_ON_MAIN(window_is_focused_impl(label));
}
Result<void> Backend::window_navigate(const std::string& label, const std::string& url)
{
    // An empty URL navigates to about:blank, the same page build_window uses.
    return VELNOR_ON_MAIN(window_navigate_impl(label, url.empty() ? BLANK_PAGE : url));
}
Result<void> Backend::window_reload(const std::string& label) { return VELNOR_ON_MAIN(window_reload_impl(label)); }
Result<void> Backend::window_eval(const std::string& label, const std::string& script)
{
    return VELNOR_ON_MAIN(window_eval_impl(label, script));
}
Result<void> Backend::window_download(const std::string& label, const std::string& url)
{
    // The webview fetches what it is given with the window's cookies: another scheme could read
    // local files or reach a protocol that no page of the window may load.
    if (!velnor::starts_with_ignoring_ascii_case(url, "http://")
        && !velnor::starts_with_ignoring_ascii_case(url, "https://"))
        return Error { "only http and https URLs are downloaded" };
    return VELNOR_ON_MAIN(window_download_impl(label, url));
}
Result<std::string> Backend::window_url(const std::string& label) { return VELNOR_ON_MAIN(window_url_impl(label)); }
Result<bool> Backend::window_is_loading(const std::string& label)
{
    return VELNOR_ON_MAIN(window_is_loading_impl(label));
}
Result<void> Backend::window_close(const std::string& label) { return VELNOR_ON_MAIN(window_close_impl(label)); }

#undef VELNOR_ON_MAIN

// Registration happens on the main thread. A handler for an unknown label is dropped without any
// error. Each label keeps one handler, so a second registration replaces the first instead of
// adding to it.
void Backend::window_on_event(const std::string& label, std::function<void(const WindowEvent&)> handler)
{
    run_on_main_sync([&] {
        if (!has_window(label))
            return;
        for (auto& [owner, existing] : m_window_handlers) {
            if (owner == label) {
                existing = std::move(handler);
                return;
            }
        }
        m_window_handlers.emplace_back(label, std::move(handler));
    });
}

// On Destroyed, the entry is removed before its handler runs, so the handler runs once and the
// label then holds no handler, listeners or m_input state. For other kinds the entry stays in
// place.
void Backend::window_event(const std::string& label, WindowEvent::Kind kind)
{
    auto found = std::find_if(
        m_window_handlers.begin(), m_window_handlers.end(), [&](const auto& entry) { return entry.first == label; });
    std::function<void(const WindowEvent&)> handler;
    if (kind == WindowEvent::Kind::Destroyed) {
        if (found != m_window_handlers.end()) {
            handler = std::move(found->second);
            m_window_handlers.erase(found);
        }
        document_replaced(label);
        m_input.forget(label);
    } else if (found != m_window_handlers.end()) {
        // A copy: the handler may replace itself, or close windows, while it runs.
        handler = found->second;
    }
    if (handler)
        handler(WindowEvent { kind });
}

// With no on_navigation handler every navigation is allowed; allows_new_window below refuses by
// default instead.
bool Backend::allows_navigation(const WindowConfig& config, const NavigationAction& action)
{
    // Copies: a handler may close its own window, and the config with it.
    if (auto handler = config.on_navigation)
        return handler(action);
    return true;
}

bool Backend::allows_new_window(const WindowConfig& config, const NavigationAction& action)
{
    if (auto handler = config.on_new_window)
        return handler(action);
    return false;
}

bool Backend::keeps_window_state(const std::string& label) const
{
    const auto& settings = m_registrations.window_state;
    // The window state is kept only when the facility is registered, its flags are non-zero, and
    // its filter is absent or accepts the label. With flags 0 nothing is kept, whatever the filter
    // says.
    return settings && settings->flags != 0 && (!settings->filter || settings->filter(label));
}

// Passing nullopt to emitted_impl marks the event as a broadcast. Pages receive it only in windows
// that hold a listener for this exact name, and the result is success even when no window listens.
Result<void> Backend::emit_all(const std::string& event, const Json& payload)
{
    return run_on_main_sync([&]() -> Result<void> {
        emitted_impl(std::nullopt, event, payload);
        // The labels are a copy: no page's handler runs here, but a window may go meanwhile.
        for (const auto& label : labels_impl()) {
            if (listening(label, event))
                deliver_event_impl(label, event, payload);
        }
        return {};
    });
}

Result<void> Backend::emit_to(const std::string& label, const std::string& event, const Json& payload)
{
    return run_on_main_sync([&]() -> Result<void> {
        if (!has_window(label))
            return Error { "window not found" };
        // emitted_impl is told before the listener check, so it sees the event even when the page
        // is not listening for it.
        emitted_impl(label, event, payload);
        if (listening(label, event))
            deliver_event_impl(label, event, payload);
        return {};
    });
}

MenuBar Backend::default_menu() const { return default_menu_impl(); }

MenuBar Backend::default_menu_impl() const
{
    // The Linux counterpart of the platform's standard menu bar: the application menu first,
    // then Edit, View and Window.
    const std::string product = m_context ? m_context->product_name : std::string("Application");
    MenuBar bar;
    bar.entries.push_back(MenuItem::submenu(product,
        { MenuItem::predefined("about", "About " + product), MenuItem::separator(),
            MenuItem::predefined("hide", "Hide " + product, "CmdOrCtrl+H"), MenuItem::separator(),
            MenuItem::predefined("quit", "Quit " + product, "CmdOrCtrl+Q") }));
    bar.entries.push_back(MenuItem::submenu("Edit",
        { MenuItem::predefined("undo", "Undo", "CmdOrCtrl+Z"),
            MenuItem::predefined("redo", "Redo", "CmdOrCtrl+Shift+Z"), MenuItem::separator(),
            MenuItem::predefined("cut", "Cut", "CmdOrCtrl+X"), MenuItem::predefined("copy", "Copy", "CmdOrCtrl+C"),
            MenuItem::predefined("paste", "Paste", "CmdOrCtrl+V"),
            MenuItem::predefined("select-all", "Select All", "CmdOrCtrl+A") }));
    bar.entries.push_back(
        MenuItem::submenu("View", { MenuItem::predefined("fullscreen", "Toggle Full Screen", "F11") }));
    bar.entries.push_back(MenuItem::submenu("Window",
        { MenuItem::predefined("minimize", "Minimize", "CmdOrCtrl+M"), MenuItem::separator(),
            MenuItem::predefined("close-window", "Close Window", "CmdOrCtrl+W") }));
    return bar;
}

void Backend::message_dialog(MessageDialog dialog, std::function<void(bool)> answer)
{
    run_on_main_sync([&] { message_dialog_impl(std::move(dialog), std::move(answer)); });
}

std::optional<std::filesystem::path> Backend::save_dialog(SaveDialog dialog)
{
    // Blocking dialogs wait for the user; the main thread never waits, so they are refused there.
    assert(!on_main_thread());
    // The assert stops debug builds. Where asserts are compiled out, the check still refuses on
    // the main thread and returns nullopt, the same answer a cancelled dialog gives.
    if (on_main_thread())
        return std::nullopt;
    return save_dialog_impl(std::move(dialog));
}

std::optional<std::filesystem::path> Backend::folder_dialog(FolderDialog dialog)
{
    assert(!on_main_thread());
    if (on_main_thread())
        return std::nullopt;
    return folder_dialog_impl(std::move(dialog));
}

// The result is true when notify_impl reports a click. A notification already withdrawn gives
// false and is never shown, but its posted hook still runs.
bool Backend::notify(Notification notification)
{
    // Told once whatever the backend does: a backend that does not say when it posted has
    // posted by the time it answers.
    auto told = std::make_shared<std::once_flag>();
    auto posted = [told, hook = std::move(notification.posted)] {
        if (hook)
            std::call_once(*told, hook);
    };
    notification.posted = posted;
    // Withdrawn before it was posted: nobody waits for it any more, so it is not shown at all.
    if (notification.withdrawal && notification.withdrawal->withdrawn()) {
        posted();
        return false;
    }
    const bool clicked = notify_impl(std::move(notification));
    posted();
    return clicked;
}

Result<std::vector<std::string>> Backend::deep_link_current()
{
    return run_on_main_sync([&] { return deep_link_current_impl(); });
}

void Backend::deep_link_on_open_url(OpenUrlHandler handler)
{
    run_on_main_sync([&] { m_open_url_handler = std::move(handler); });
}

Result<std::filesystem::path> Backend::config_dir() { return config_dir_impl(); }
Result<std::filesystem::path> Backend::cache_dir() { return cache_dir_impl(); }
bool Backend::open_url(const std::string& url) { return open_url_impl(url); }
Result<void> Backend::open_url_and_wait(const std::string& url)
{
    // Waiting on the main thread would freeze every window until the opener ends.
    assert(!on_main_thread());
    return open_url_and_wait_impl(url);
}
// m_input.spend_hand_off is tried first, and m_hand_off_budget is charged only when it refuses.
// When both refuse, the URL is not opened at all. When the opener fails, the result is OpenerBusy
// rather than OverBudget.
HandOff Backend::open_url_for(const std::string& label, const std::string& url)
{
    const auto now = clock_now();
    if (!m_input.spend_hand_off(label, now) && !m_hand_off_budget.take(label, now))
        return HandOff::OverBudget;
    return open_url_impl(url) ? HandOff::Sent : HandOff::OpenerBusy;
}
void Backend::reveal(const std::filesystem::path& path) { reveal_impl(path); }
void Backend::restart() { restart_impl(); }

Result<std::shared_ptr<Updater>> Backend::updater()
{
    // Asking for the updater without Builder::updater gives an error, so updater_impl never runs
    // in that case.
    if (!m_registrations.updater)
        return Error { "the updater facility is not registered" };
    return updater_impl();
}

// ---- the bridge -------------------------------------------------------------------------------

bool Backend::call_allowed(std::string_view command, std::string_view label, std::string_view origin) const
{
    // An empty origin, or the "null" that documents without an origin of their own send, is
    // refused before the permission table is consulted.
    if (origin.empty() || origin == "null")
        return false;
    return m_context->permissions.allows(command, label, origin);
}

void Backend::handle_page_call(PageCall call)
{
    // Permissions are checked before the shell: prefix, so the built-in commands need a permission
    // entry like any other command.
    if (!call_allowed(call.command, call.label, call.origin)) {
        call.responder.reject(Json(m_context->permissions.refusal(call.command)));
        return;
    }
    // rfind with start position 0 only matches at the very start, so this is a prefix test:
    // "shell:x" matches and "my-shell:x" does not.
    if (call.command.rfind("shell:", 0) == 0) {
        shell_command_impl(call);
        return;
    }
    // The name is copied because call.command is moved into the Invoke on the next line, and the
    // not-found message still needs it.
    const std::string name = call.command;
    Invoke invoke { std::move(call.command), std::move(call.body), Window(shared_from_this(), call.label),
        std::move(call.responder) };
    bool handled = false;
    try {
        // A missing command handler counts as not handled. A thrown exception rejects with its
        // what() text, and any other thrown value rejects with a fixed message.
        handled = m_registrations.command_handler && m_registrations.command_handler(handle(), invoke);
    } catch (const std::exception& error) {
        invoke.responder.reject(Json(std::string(error.what())));
        return;
    } catch (...) {
        invoke.responder.reject(Json("the command failed"));
        return;
    }
    if (!handled)
        invoke.responder.reject(Json("Command " + name + " not found"));
}

namespace {

    // Gives nullopt when the body is not a JSON object, when the key is missing, or when the value
    // is not a string. For example, {"title": 5} gives nullopt, and the dialog title falls back to
    // the product name.
    std::optional<std::string> string_arg(const Body& body, const char* key)
    {
        const Json* json = std::get_if<Json>(&body);
        if (!json || !json->is_object())
            return std::nullopt;
        auto found = json->find(key);
        if (found == json->end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }

} // namespace

void Backend::shell_command_impl(PageCall& call)
{
    if (call.command == CMD_DIALOG_MESSAGE) {
        // take caps the dialogs open per window. When the cap is reached the page is rejected at
        // once and no dialog is shown.
        if (!m_open_messages->take(call.label)) {
            call.responder.reject(Json("a window shows at most " + std::to_string(MESSAGE_DIALOGS_PER_WINDOW)
                + " message dialogs at once; answer one first"));
            return;
        }
        MessageDialog dialog;
        dialog.title = string_arg(call.body, "title").value_or(m_context->product_name);
        dialog.message = string_arg(call.body, "message").value_or("");
        dialog.ok_label = string_arg(call.body, "okLabel");
        dialog.cancel_label = string_arg(call.body, "cancelLabel");
        const auto kind = string_arg(call.body, "kind").value_or("info");
        // Any kind other than "warning" or "error", such as "fatal", falls back to Info.
        dialog.kind = kind == "warning" ? MessageDialog::Kind::Warning
            : kind == "error"           ? MessageDialog::Kind::Error
                                        : MessageDialog::Kind::Info;
        dialog.parent = call.label;
        // The responder is held in a shared_ptr so the answer callback can be copied while it
        // still answers this one call.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        // Given back before the page hears the answer, so that its next question is allowed.
        message_dialog_impl(std::move(dialog), [responder, open = m_open_messages, label = call.label](bool confirmed) {
            open->give_back(label);
            responder->resolve(Json(confirmed));
        });
        return;
    }
    // A page cannot listen without a non-empty event name. The size check counts bytes, so each
    // byte of a multi-byte character counts toward EVENT_NAME_LIMIT.
    if (call.command == CMD_EVENT_LISTEN) {
        auto event = string_arg(call.body, "event");
        if (!event || event->empty()) {
            call.responder.reject(Json("invalid args `event` for command `listen`: expected a string"));
            return;
        }
        if (event->size() > EVENT_NAME_LIMIT) {
            call.responder.reject(Json("invalid args `event` for command `listen`: an event name is at most "
                + std::to_string(EVENT_NAME_LIMIT) + " bytes"));
            return;
        }
        std::optional<std::uint64_t> id;
        {
            // Counting and inserting happen under one lock, so two listen calls racing cannot both
            // fit under the cap. Listening to the same event twice makes two entries with
            // different ids.
            std::lock_guard lock(m_listeners_mutex);
            const auto held = std::count_if(
                m_listeners.begin(), m_listeners.end(), [&](const Listener& l) { return l.label == call.label; });
            if (static_cast<std::size_t>(held) < LISTENERS_PER_PAGE) {
                // Ids come from one counter for all pages, so an id is not handed out again while
                // the counter keeps rising.
                id = m_next_listener++;
                m_listeners.push_back({ *id, call.label, *event });
            }
        }
        if (!id) {
            call.responder.reject(Json("a page listens with at most " + std::to_string(LISTENERS_PER_PAGE)
                + " listeners; unlisten one first"));
            return;
        }
        call.responder.resolve(Json(*id));
        return;
    }
    if (call.command == CMD_EVENT_UNLISTEN) {
        const Json* json = std::get_if<Json>(&call.body);
        // Only unsigned integers are accepted, so -1 or 1.5 is rejected as invalid args.
        if (!json || !json->is_object() || !json->contains("id") || !(*json)["id"].is_number_unsigned()) {
            call.responder.reject(Json("invalid args `id` for command `unlisten`: expected a number"));
            return;
        }
        const auto id = (*json)["id"].get<std::uint64_t>();
        {
            std::lock_guard lock(m_listeners_mutex);
            // Erasing requires the label to match, so a page cannot remove another window's
            // listener. An unknown id still resolves with null.
            std::erase_if(m_listeners, [&](const Listener& l) { return l.id == id && l.label == call.label; });
        }
        call.responder.resolve(Json(nullptr));
        return;
    }
    // Any other shell: command is answered the same way as an unknown application command.
    call.responder.reject(Json("Command " + call.command + " not found"));
}

// One match is enough. Callers then deliver the event once, however many of the label's listeners
// share the name.
bool Backend::listening(const std::string& label, const std::string& event) const
{
    std::lock_guard lock(m_listeners_mutex);
    for (const auto& listener : m_listeners) {
        if (listener.label == label && listener.event == event)
            return true;
    }
    return false;
}

// A new document starts with no listeners, so events stop reaching the page until it listens
// again.
void Backend::document_replaced(const std::string& label)
{
    std::lock_guard lock(m_listeners_mutex);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.label == label; });
}

// Afterwards setup, menu events, second instances, run events, window events and open-URL requests
// find no handler to call.
void Backend::release_handlers()
{
    m_registrations = Registrations {};
    m_run_event_handler = nullptr;
    m_open_url_handler = nullptr;
    m_window_handlers.clear();
    m_states.clear();
}

// ---- run events -------------------------------------------------------------------------------

void Backend::deliver_run_event(const RunEvent& event)
{
    if (m_run_event_handler)
        m_run_event_handler(handle(), event);
}

void Backend::deliver_setup()
{
    if (m_registrations.setup)
        m_registrations.setup(handle());
}

void Backend::deliver_second_instance(std::vector<std::string> args, std::string working_directory)
{
    if (!m_registrations.single_instance)
        return;
    // The handler is copied out of the registrations and run through spawn instead of inline, so
    // release_handlers clearing the registrations does not touch the running copy.
    auto handler = *m_registrations.single_instance;
    spawn([handler, app = handle(), args = std::move(args), cwd = std::move(working_directory)]() mutable {
        handler(app, std::move(args), std::move(cwd));
    });
}

void Backend::deliver_menu_event(const std::string& id)
{
    if (m_registrations.menu_event)
        m_registrations.menu_event(handle(), id);
}

// ---- Builder ----------------------------------------------------------------------------------

Builder& Builder::single_instance(SecondInstanceHandler handler)
{
    m_registrations.single_instance = std::move(handler);
    // Each facility method appends its name to facility_order, so calling one twice records it
    // twice while only the last setting is kept. invoke_handler, menu, on_menu_event and setup add
    // nothing to the order.
    m_registrations.facility_order.push_back("single-instance");
    return *this;
}
Builder& Builder::deep_link()
{
    m_registrations.deep_link = true;
    m_registrations.facility_order.push_back("deep-link");
    return *this;
}
Builder& Builder::dialogs()
{
    m_registrations.dialogs = true;
    m_registrations.facility_order.push_back("dialog");
    return *this;
}
Builder& Builder::updater()
{
    m_registrations.updater = true;
    m_registrations.facility_order.push_back("updater");
    return *this;
}
Builder& Builder::window_state(WindowStateSettings settings)
{
    m_registrations.window_state = std::move(settings);
    m_registrations.facility_order.push_back("window-state");
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler)
{
    m_registrations.command_handler = std::move(handler);
    return *this;
}
Builder& Builder::menu(MenuFunction function)
{
    m_registrations.menu = std::move(function);
    return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler)
{
    m_registrations.menu_event = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHandler handler)
{
    m_registrations.setup = std::move(handler);
    return *this;
}

Result<App> Builder::build(std::shared_ptr<Backend> backend, std::shared_ptr<const Context> context)
{
    // The registrations are moved out, so the builder holds none after build. An App is returned
    // only when install succeeds.
    auto installed = backend->install(std::move(m_registrations), std::move(context));
    if (!installed)
        return installed.error();
    return App(std::move(backend));
}

} // namespace shell
