#pragma once

// Plain data that crosses the shell interface: window settings, run events, page calls,
// menus, dialogs and notifications. No GTK or WebKit type appears here.

#include "velnor/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace shell {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
using velnor::Error;
using velnor::Result;

// The scheme and host under which the shell serves the application's local pages.
inline constexpr const char* LOCAL_SCHEME = "velnor";
inline constexpr const char* LOCAL_HOST = "localhost";
inline constexpr const char* LOCAL_ORIGIN = "velnor://localhost";

// "email.html" -> "velnor://localhost/email.html"
std::string local_url(std::string_view path);

struct Rgba {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct PageLoad {
    enum class Stage { Started, Finished };
    Stage stage = Stage::Started;
    std::string url;
};

// A download the webview is about to write. The handler may replace `destination`
// before anything is written; its answer allows or refuses the download. The shell creates the
// destination exclusively before the webview writes to it, and the webview may keep temporary
// files of names of its own beside it, so the destination belongs in a folder of its own.
struct DownloadRequested {
    // Given by the shell, unique for the run: the finish of the same download carries it.
    std::uint64_t id = 0;
    std::string url;
    std::filesystem::path destination;
    // The window's input that was fresh when the download started (InputRecord::fresh): none
    // when no person pressed a button or key on the window in the second before.
    std::optional<std::uint64_t> input;
};
// The end of a download, reported once it was requested, whether it was refused, failed or
// succeeded; a download whose destination could not be created is not reported.
struct DownloadFinished {
    std::uint64_t id = 0;
    std::string url;
    std::optional<std::filesystem::path> path;
    bool success = false;
};

struct WindowEvent {
    enum class Kind { Destroyed, Focused, Unfocused };
    Kind kind = Kind::Destroyed;
};

// A navigation the shell asks a window's policy about.
struct NavigationAction {
    std::string url;
    // A person pressed a button or key on the window in the second before (InputRecord). The
    // shell's own record decides this, never the engine: the engine takes the scripts the
    // application runs in a page (event delivery, evaluated scripts) for a person's gesture.
    bool user_initiated = false;
};

// The real button and key presses on each window, as the shell received them from the display:
// the only proof the shell takes that a person started what a page asks for. Thread-safe.
class InputRecord {
public:
    using Clock = std::chrono::steady_clock;
    // How long a press vouches for what follows it. What a click or key press starts reaches the
    // shell within milliseconds; a second leaves room for a busy page, while a press left unused
    // cannot lend itself to whatever a script does later.
    static constexpr std::chrono::seconds FRESH { 1 };

    // A press on window `label` at `now`.
    void record(const std::string& label, Clock::time_point now);
    // The window's last press when it is fresh at `now`: a number unique for the run, the same
    // for everything that follows one press.
    std::optional<std::uint64_t> fresh(const std::string& label, Clock::time_point now) const;
    // Spends the fresh press's one hand-off: true once per press, false without a fresh press.
    bool spend_hand_off(const std::string& label, Clock::time_point now);
    // The window went: its presses go with it.
    void forget(const std::string& label);

private:
    struct Press {
        std::string label;
        std::uint64_t number = 0;
        Clock::time_point at;
        bool handed_off = false;
    };
    // The index of the window's press when it is fresh at `now`; the caller holds the mutex.
    std::optional<std::size_t> fresh_press(const std::string& label, Clock::time_point now) const;

    mutable std::mutex m_mutex;
    std::uint64_t m_last = 0;
    std::vector<Press> m_presses; // one a window: its last
};

// What became of a URL a page led to that the shell was asked to hand to the system's opener.
enum class HandOff {
    Sent,
    // No fresh press paid for it and the window's HandOffBudget was spent.
    OverBudget,
    // The opener's queue was full.
    OpenerBusy,
};

// Counts what each window holds open at once (its page's message dialogs), up to a limit.
// Thread-safe.
class WindowCounter {
public:
    explicit WindowCounter(std::size_t limit)
        : m_limit(limit)
    {
    }
    // Takes one for `label`; false when the window holds the limit already.
    bool take(const std::string& label);
    // Gives back one that `take` handed out.
    void give_back(const std::string& label);

private:
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::size_t>> m_held;
};

// Counts, per window, the hand-offs to the system's opener that no person's press paid for, so
// that a page cannot flood the desktop with them: a few a minute, then none until the
// oldest is a minute old. Thread-safe.
class HandOffBudget {
public:
    static constexpr std::size_t PER_MINUTE = 3;
    using Clock = std::chrono::steady_clock;

    // Takes one hand-off of `label`'s budget at `now`; false when it is spent.
    bool take(const std::string& label, Clock::time_point now);

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::vector<Clock::time_point>>> m_taken;
};

class App;
class Window;

// Everything a window is built with. Handlers run on the main thread.
struct WindowConfig {
    std::string label;
    std::string url; // absolute URL; local pages as local_url("page.html")
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool visible = true;
    std::optional<Rgba> background;
    // Off: files dropped on the window reach the page instead of the shell.
    bool file_drop = true;
    std::optional<std::string> user_agent;
    // Scripts run at document start in the main frame only, before the page's own scripts.
    std::vector<std::string> init_scripts;

    std::function<void(Window, const PageLoad&)> on_page_load;
    // Asked before every navigation of the window, its frames included, with its address and
    // whether a person started it; false cancels it. Unset allows every navigation.
    std::function<bool(const NavigationAction&)> on_navigation;
    // Asked when the page wants a new window (a link with a target, a script opening one); false
    // denies it (the application always does), and so does leaving it unset. No window is ever
    // made for a page.
    std::function<bool(const NavigationAction&)> on_new_window;
    std::function<bool(Window, DownloadRequested&)> on_download_requested;
    std::function<void(Window, const DownloadFinished&)> on_download_finished;
};

// Run events delivered by the event loop.
struct RunEvent {
    struct Ready { };
    struct Opened {
        std::vector<std::string> urls;
    };
    struct Reopen {
        bool has_visible_windows = false;
    };
    struct ExitRequested { };
    struct Exit { };
    std::variant<Ready, Opened, Reopen, ExitRequested, Exit> kind;
};

// A page's command call. The body is JSON, or raw bytes when the page sent a byte body.
using Body = std::variant<Json, Bytes>;

// The one answer of a page call. Thread-safe; only the first answer counts, and the shell
// carries it to the main thread. A call dropped without an answer rejects the page's promise.
class Responder {
public:
    struct Value {
        Json json;
    };
    struct Raw {
        Bytes bytes;
    };
    struct Failure {
        Json error;
    };
    using Answer = std::variant<Value, Raw, Failure>;
    using Sink = std::function<void(Answer)>;

    explicit Responder(Sink sink);
    ~Responder();
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(Json value);
    void resolve_bytes(Bytes bytes);
    void reject(Json error);
    bool answered() const;

private:
    void answer(Answer answer);
    struct State;
    std::shared_ptr<State> m_state;
};

// ---- menus ----------------------------------------------------------------------------

struct MenuItem {
    enum class Kind { Item, Separator, Submenu, Predefined };
    Kind kind = Kind::Item;
    std::string id;
    std::string label; // the title of a submenu
    std::optional<std::string> accelerator; // "CmdOrCtrl+Shift+N"
    bool enabled = true;
    std::vector<MenuItem> items; // submenu entries

    static MenuItem item(
        std::string id, std::string label, std::optional<std::string> accelerator, bool enabled = true);
    static MenuItem separator();
    static MenuItem submenu(std::string title, std::vector<MenuItem> items);
    // An item whose behaviour the shell supplies (quit, copy, paste, ...); `id` names it.
    static MenuItem predefined(std::string id, std::string label, std::optional<std::string> accelerator = {});
};

struct MenuBar {
    std::vector<MenuItem> entries;
    Result<void> insert(std::size_t index, MenuItem entry);
};

// Inserts into a submenu, failing when the index is past its end.
Result<void> insert_item(MenuItem& submenu, std::size_t index, MenuItem entry);

// ---- dialogs and notifications -------------------------------------------------------

struct MessageDialog {
    enum class Kind { Info, Warning, Error };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    // With both labels the dialog has two buttons; without them only the standard OK.
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    std::optional<std::string> parent; // window label
};

struct SaveDialog {
    std::string title;
    std::string file_name;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> parent;
};

struct FolderDialog {
    std::optional<std::string> title;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> parent;
};

// Lets whoever posted a notice stop waiting for its answer: the wait ends as "not clicked" and
// the backend takes the notice off the screen. Shared by the poster and the backend's wait;
// thread-safe, and only the first withdrawal counts.
class NoticeWithdrawal {
public:
    void withdraw();
    bool withdrawn() const { return m_withdrawn.load(); }
    // What ends the backend's wait; it runs at once when the notice is withdrawn already. An
    // empty function forgets the one set before.
    void on_withdraw(std::function<void()> wake);

private:
    std::atomic<bool> m_withdrawn { false };
    std::mutex m_mutex;
    std::function<void()> m_wake;
};

struct Notification {
    std::string app_identifier;
    std::string title;
    std::string body;
    bool sound = false;
    // None: the notice is waited for until it is answered or the backend gives up on it.
    std::shared_ptr<NoticeWithdrawal> withdrawal {};
    // Runs once, on the posting thread, as soon as the notice was handed to the notification
    // service or it is clear that it will not be (no service, withdrawn first); the wait for the
    // answer comes after. Lets a caller post notices one after another without a thread each.
    std::function<void()> posted {};
};

// ---- compiled-in context -----------------------------------------------------------------

// One permission entry: a command allowed on local pages and/or on one remote origin,
// for the windows whose label matches one of the patterns ("*" matches any run).
struct PermissionEntry {
    bool local = false;
    std::optional<std::string> remote_origin; // "https://host[:port]"
    std::vector<std::string> windows;
};

struct PermissionTable {
    std::vector<std::pair<std::string, std::vector<PermissionEntry>>> commands;

    // `origin` is the calling frame's origin as the page sent it.
    bool allows(std::string_view command, std::string_view label, std::string_view origin) const;
    std::string refusal(std::string_view command) const;
};

bool label_matches(std::string_view pattern, std::string_view label);

struct Asset {
    Bytes bytes;
    std::string mime;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    // The first word of what a release's signature names ("velnor-mail 0.1.37 linux x86_64").
    std::string release_name;
    // The application's own programs: the only files its install's bin/ may hold, besides the
    // running one.
    std::vector<std::string> programs;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<std::string> deep_link_schemes;
    UpdaterSettings updater;
    PermissionTable permissions;
    // The page for a local path, in the application's lookup order.
    std::function<std::optional<Asset>(std::string_view path)> assets;
};

// The parts of a window's state that the window-state facility keeps, as bits of
// WindowStateSettings::flags.
enum WindowStateFlag : std::uint32_t {
    STATE_SIZE = 1,
    STATE_POSITION = 2,
    STATE_MAXIMIZED = 4,
    STATE_VISIBLE = 8,
    STATE_DECORATIONS = 16,
    STATE_FULLSCREEN = 32,
};

// The window-state facility keeps the state of the windows its filter accepts (every window
// without a filter); with no flags it keeps nothing.
struct WindowStateSettings {
    std::string file_name = ".window-state.json";
    std::uint32_t flags = 0;
    std::function<bool(std::string_view label)> filter;
};

// Names of the shell's own page commands; the permission table decides who may call them.
inline constexpr const char* CMD_DIALOG_MESSAGE = "shell:dialog|message";
inline constexpr const char* CMD_EVENT_LISTEN = "shell:event|listen";
inline constexpr const char* CMD_EVENT_UNLISTEN = "shell:event|unlisten";

// What a page may hold in the shell; past a bound its call is refused and what it holds stays.
// A page listens for a handful of events, each once or twice; a few dozen is ample.
inline constexpr std::size_t LISTENERS_PER_PAGE = 64;
// The application's event names are a few dozen bytes; a name is kept for the page's lifetime.
inline constexpr std::size_t EVENT_NAME_LIMIT = 256;
// A page asks one question at a time; a few more leave room for a notice over a question.
inline constexpr std::size_t MESSAGE_DIALOGS_PER_WINDOW = 3;

} // namespace shell
