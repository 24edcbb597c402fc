#pragma once

// System notifications: the mail notice that a page asks for, and the blocking post that every
// notice goes through. Posting waits for the user's answer, so each notice has a thread of its
// own; nothing is kept between notices.

#include "shell/shell.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace notify {

inline constexpr std::size_t TITLE_LIMIT = 120;
inline constexpr std::size_t BODY_LIMIT = 240;
inline constexpr const char* OPEN_EVENT = "velnor://open";

// Posts one notice as the application `identifier` (no buttons, no image, delivered at once)
// and waits for the user: true when the notice itself was clicked. A dismissed or expired
// notice, and one that could not be posted at all, answer false. Blocks, so it is called only
// on a thread made for it.
bool system(
    shell::App app, const std::string& identifier, const std::string& title, const std::string& body, bool sound);

// Posts the mail notice on a detached thread of its own and returns at once. A click fronts
// the window `label` and, when the page gave a thread id (even an empty one), sends that
// window alone "velnor://open" with it.
void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id);

// The page command `mail_notify` for the window `label`: the title and body clipped, the sound
// on unless the page turned it off. Returns before the notice is shown.
void mail_notify(shell::App app, const std::string& label, const std::string& title, const std::string& body,
    std::optional<std::string> thread_id, std::optional<bool> sound);

// How many mail notice threads have not ended yet.
std::size_t waiting();

} // namespace notify
