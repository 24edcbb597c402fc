#pragma once

// System notifications: the mail and download notices, and the blocking post that every notice
// goes through. Posting waits for the user's answer. What a page can make wait is bounded before
// it costs anything: a window has at most PENDING_PER_WINDOW notices of a kind, and a new one
// past that puts its oldest out (never posted when it was not yet, else withdrawn) before a
// thread or a call to the notification service is made for the new one. Notices are posted one
// at a time on a single poster thread, and only a posted one waits on a thread of its own. A
// thread id longer than THREAD_ID_LIMIT is refused.

#include "shell/shell.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace notify {

inline constexpr std::size_t TITLE_LIMIT = 120;
inline constexpr std::size_t BODY_LIMIT = 240;
inline constexpr const char* OPEN_EVENT = "velnor://open";
// Each waiting notice holds a thread; a person reads a screenful of notices, not hundreds.
// The same bound holds for a window's mail notices and, apart, for its download notices.
inline constexpr std::size_t PENDING_PER_WINDOW = 20;

// The kinds of notice, each bounded on its own.
enum class Kind { Mail, Download };
// A mail thread's id is a short token; it is kept for as long as its notice waits.
inline constexpr std::size_t THREAD_ID_LIMIT = 1024;

// Posts one notice as the application `identifier` (no buttons, no image, delivered at once)
// and waits for the user: true when the notice itself was clicked. A dismissed or expired
// notice, and one that could not be posted at all, answer false. Blocks, so it is called only
// on a thread made for it.
// A withdrawal ends the wait early, as not clicked; `posted` is told once the notice was posted
// (shell::Notification::posted).
bool system(shell::App app, const std::string& identifier, const std::string& title, const std::string& body,
    bool sound, std::shared_ptr<shell::NoticeWithdrawal> withdrawal = nullptr, std::function<void()> posted = {});

// Has a notice of `kind` for window `label` posted in its turn and returns at once. `wait` posts
// it through `system` with the withdrawal and posting hook given, and answers whether it was
// clicked; then `clicked` runs. Both run on the notice's own thread, which exists only from its
// turn to post until its answer. When `label` has more than PENDING_PER_WINDOW notices of the
// kind, its oldest goes: not posted at all if it was not yet, else withdrawn (not clicked).
void post(shell::App app, std::string label, Kind kind,
    std::function<bool(std::shared_ptr<shell::NoticeWithdrawal>, std::function<void()>)> wait,
    std::function<void()> clicked);

// Posts the mail notice in its turn (post) and returns at once. A click fronts the window
// `label` and, when the page gave a thread id (even an empty one), sends that window alone
// "velnor://open" with it.
void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id);

// The page command `mail_notify` for the window `label`: the title and body clipped, the sound
// on unless the page turned it off. Returns before the notice is shown; refuses a thread id
// longer than THREAD_ID_LIMIT bytes, and then shows nothing.
velnor::Result<void> mail_notify(shell::App app, const std::string& label, const std::string& title,
    const std::string& body, std::optional<std::string> thread_id, std::optional<bool> sound);

// How many notices have a thread that has not ended yet.
std::size_t waiting();

// The download notice of a saved file. "Downloaded NAME", NAME being the path's plain last
// component or nothing.
std::string downloaded_title(const std::filesystem::path& path);
// "In FOLDER. Click to show it.", FOLDER being the parent's plain name or "your downloads".
std::string downloaded_body(const std::filesystem::path& path);

// Posts the download notice, silent, in its turn (post) as one of window `label` ("" when no
// mailbox window is open) and returns at once. A click shows the file in the file manager.
void downloaded(shell::App app, const std::filesystem::path& path, std::string label);

} // namespace notify
