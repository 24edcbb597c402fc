#pragma once

// Whether a program runs as an installed copy, one answer for the application (its default-app
// offer) and the shell's updater. `cmake --install` lays out a prefix:
//   PREFIX/bin/PROGRAM
//   PREFIX/share/applications/IDENTIFIER.desktop
// A build tree never has this shape, so a developer's binary is never taken for an installed one.

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell::install {

// The prefix of the installed copy that `executable` belongs to: the executable lies in a
// folder named "bin" whose sibling "share/applications" holds the regular file
// "`identifier`.desktop" (links followed). "bin/PROGRAM" given relative has the working folder
// as its prefix. None for any other place. Reads the file system only.
std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& executable, std::string_view identifier);

} // namespace shell::install
