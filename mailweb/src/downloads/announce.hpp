#pragma once

// Telling about a file that now lies where the user wanted it: the front mailbox page hears of
// it, and when no mailbox window has the keyboard focus a silent download notice is posted,
// whose click reveals the file.

#include "shell/shell.hpp"

#include <filesystem>
#include <string>

namespace downloads {

// Registers the saved file, sends "velnor://downloaded" to the front mailbox window, and posts
// the download notice unless that window has the focus.
void announce(shell::App app, const std::filesystem::path& path);

} // namespace downloads

namespace notify {

// "Downloaded NAME".
std::string downloaded_title(const std::filesystem::path& path);
// "In FOLDER. Click to show it.", FOLDER being the parent's plain name or "your downloads".
std::string downloaded_body(const std::filesystem::path& path);

// Posts the download notice on a thread of its own and returns at once.
void downloaded(shell::App app, const std::filesystem::path& path);

} // namespace notify
