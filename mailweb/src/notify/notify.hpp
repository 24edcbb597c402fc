#pragma once

// System notifications: the mail notice that a page asks for, and the blocking post that every
// notice goes through. Posting waits for the user's answer, so each notice has a thread of its
// own. What a page can make wait is bounded: a window's oldest notice stops waiting once it has
// more than PENDING_PER_WINDOW, and a thread id longer than THREAD_ID_LIMIT is refused.

#include "shell/shell.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace notify {

inline constexpr std::size_t TITLE_LIMIT = 120;
inline constexpr std::size_t BODY_LIMIT = 240;
inline constexpr const char* OPEN_EVENT = "velnor://open";
// Each waiting notice holds a thread; a person reads a screenful of notices, not hundreds.
inline constexpr std::size_t PENDING_PER_WINDOW = 20;
// A mail thread's id is a short token; it is kept for as long as its notice waits.
inline constexpr std::size_t THREAD_ID_LIMIT = 1024;

// Posts one notice as the application `identifier` (no buttons, no image, delivered at once)
// and waits for the user: true when the notice itself was clicked. A dismissed or expired
// notice, and one that could not be posted at all, answer false. Blocks, so it is called only
// on a thread made for it.
// A withdrawal ends the wait early, as not clicked.
bool system(shell::App app, const std::string& identifier, const std::string& title, const std::string& body,
    bool sound, std::shared_ptr<shell::NoticeWithdrawal> withdrawal = nullptr);

// Posts the mail notice on a detached thread of its own and returns at once. A click fronts
// the window `label` and, when the page gave a thread id (even an empty one), sends that
// window alone "velnor://open" with it. When `label` then has more than PENDING_PER_WINDOW
// notices waiting, its oldest one is withdrawn: its wait ends as not clicked.
void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id);

// The page command `mail_notify` for the window `label`: the title and body clipped, the sound
// on unless the page turned it off. Returns before the notice is shown; refuses a thread id
// longer than THREAD_ID_LIMIT bytes, and then shows nothing.
velnor::Result<void> mail_notify(shell::App app, const std::string& label, const std::string& title,
    const std::string& body, std::optional<std::string> thread_id, std::optional<bool> sound);

// How many mail notice threads have not ended yet.
std::size_t waiting();

// The download notice of a saved file. "Downloaded NAME", NAME being the path's plain last
// component or nothing.
std::string downloaded_title(const std::filesystem::path& path);
// "In FOLDER. Click to show it.", FOLDER being the parent's plain name or "your downloads".
std::string downloaded_body(const std::filesystem::path& path);

// Posts the download notice, silent, on a thread of its own and returns at once. A click shows
// the file in the file manager.
void downloaded(shell::App app, const std::filesystem::path& path);

} // namespace notify
