#pragma once

// The user's Downloads folder, one answer for every part of the program: the folder the user's
// desktop names in its user-dirs.dirs file, else the usual one in the home folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velnor {

// XDG_DOWNLOAD_DIR of user-dirs.dirs in the configuration home (velnor::xdg::config_home) when
// it names a folder; otherwise the home folder (velnor::xdg::home, so an absolute HOME; else
// USERPROFILE, which some environments set in its place) joined with "Downloads", and without
// either the relative path "Downloads". Not tested for existence.
std::filesystem::path downloads_folder();

// The folder that the user-dirs.dirs text `text` gives the variable `name` (such as
// "XDG_DOWNLOAD_DIR"): lines of the form NAME="$HOME/path" or NAME="/path", the last one
// winning, with the shell's escapes of \ " $ and ` in the value. A value under $HOME needs an
// absolute `home`. None when no line gives the variable a value of that form.
std::optional<std::filesystem::path> user_folder(
    std::string_view text, std::string_view name, const std::optional<std::filesystem::path>& home);

} // namespace velnor
