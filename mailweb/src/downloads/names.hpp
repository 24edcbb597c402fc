#pragma once

// The rule that turns a proposed file name into the one a file is saved under, and the search
// for a free name in a folder. Kept apart from the shell, so that whatever lists a file before
// it is saved (a viewer's attachments, the email-dump tool) shows the name the save will use.

#include "velnor/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace downloads {

// Numbered names tried after the plain name: "name (1).ext" up to "name (999).ext".
inline constexpr int NUMBERED_NAMES = 999;
// The longest file name that the file systems we write to take, in bytes (of UTF-8).
inline constexpr std::size_t NAME_LIMIT = 255;
// What a name shortened to fit leaves free for the longest number, " (999)".
inline constexpr std::size_t NUMBER_ROOM = 6;

// A plain file name from a proposed one: its last "/"-separated component, made text, with
// control and format control characters (C0, DEL, C1, Unicode category Cf such as the
// bidirectional overrides) replaced by "_"; "download" when nothing usable is left. A name longer
// than NAME_LIMIT bytes is shortened between characters to leave NUMBER_ROOM, keeping its
// extension. A name of white space alone (Unicode white space) is "download" too.
std::string safe_name(std::string_view proposed);
// A path in `folder` whose last component is the safe name, or the safe name numbered from 1 to
// 999 before its extension (its stem shortened when the number would not fit otherwise), and
// under which nothing exists yet (a symbolic link, even a broken one, counts as existing). Fails
// when every one of these names is taken.
velnor::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, std::string_view proposed);

} // namespace downloads
