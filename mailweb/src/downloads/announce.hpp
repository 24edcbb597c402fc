#pragma once

// Telling about a file that now lies where the user wanted it: the front mailbox page hears of
// it, and when no mailbox window has the keyboard focus a silent download notice is posted,
// whose click reveals the file.

#include "shell/shell.hpp"

#include <filesystem>

namespace downloads {

// Registers the saved file, sends "velnor://downloaded" to the front mailbox window, and posts
// the download notice unless that window has the focus.
void announce(shell::App app, const std::filesystem::path& path);

} // namespace downloads
