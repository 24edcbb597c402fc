#pragma once

// The user's base folders by the XDG base-directory rules: each variable counts only when it
// holds an absolute path (an empty or relative value is ignored, as the rules say), and
// otherwise the folder under the home folder that the rules name. The environment is read at
// every call.

#include <filesystem>
#include <optional>
#include <vector>

namespace velnor::xdg {

// HOME when it is an absolute path. An empty or relative home names no place: files put there
// would move with the working folder.
std::optional<std::filesystem::path> home();

// XDG_CONFIG_HOME, else HOME/.config; none without either.
std::optional<std::filesystem::path> config_home();
// XDG_DATA_HOME, else HOME/.local/share.
std::optional<std::filesystem::path> data_home();
// XDG_CACHE_HOME, else HOME/.cache.
std::optional<std::filesystem::path> cache_home();
// XDG_STATE_HOME, else HOME/.local/state.
std::optional<std::filesystem::path> state_home();
// XDG_RUNTIME_DIR. The rules give it no default: a caller without one picks its own place.
std::optional<std::filesystem::path> runtime_dir();

// The temporary folder: TMPDIR when it is an absolute path, else /tmp. Not one of the base
// folders, but read by the same rule, so that a relative value never leaves scratch files
// beside the working folder.
std::filesystem::path temporary();

// The absolute entries of the colon-separated XDG_DATA_DIRS, in order; when it names none,
// /usr/local/share and /usr/share.
std::vector<std::filesystem::path> data_dirs();
// The absolute entries of XDG_CONFIG_DIRS; when it names none, /etc/xdg.
std::vector<std::filesystem::path> config_dirs();

} // namespace velnor::xdg
