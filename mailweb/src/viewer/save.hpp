#pragma once

// Saving one attachment of a viewer window's email: into the chosen download folder under a
// free name, or where the save dialog says. Blocks on the dialog, so it runs on a worker.

#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace viewer {

// What the page is told of a saved attachment; the keys in this order.
struct Saved {
    std::string name;
    std::string path;
    std::string folder;
};

// The `email_save_attachment` answer: the Saved object, null when the dialog was cancelled (or
// the window's save dialog was open already), or the rejection text.
velnor::Result<shell::Json> email_save_attachment(shell::App app, const shell::Window& window, std::uint64_t index);

} // namespace viewer
