#pragma once

// Where an installed copy of the application lives. `cmake --install` lays out a prefix:
//   PREFIX/bin/velnor-mailweb
//   PREFIX/share/applications/io.velnor.mail.desktop
//   PREFIX/share/icons/hicolor/SIZE/apps/io.velnor.mail.png
// That prefix is the application's bundle on Linux: what the default-app offer requires and
// what an update replaces. A build tree never has this shape, so a developer's binary is
// never taken for an installed one.

#include <filesystem>
#include <optional>
#include <string>

namespace install {

// The desktop entry's file name: the bundle identifier followed by ".desktop".
std::string desktop_file_name();

// The prefix of the installed copy that `executable` belongs to (shell::install::prefix_of with
// this application's identifier). None for any other place, a build tree included.
std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& executable);

} // namespace install
