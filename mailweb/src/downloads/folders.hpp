#pragma once

// The download folder setting, the default and staging folders, and the rules that turn a
// proposed file name into a safe one that is free in a folder. The setting lives only in
// "downloads.json" and is read anew at every use, so a change is seen at once everywhere.

#include "shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace downloads {

// Larger settings files are not ours: they read as "ask each time".
inline constexpr std::size_t SETTINGS_LIMIT = 64 * 1024;
// Numbered names tried after the plain name: "name (1).ext" up to "name (999).ext".
inline constexpr int NUMBERED_NAMES = 999;
// The longest file name that the file systems we write to take, in bytes (of UTF-8).
inline constexpr std::size_t NAME_LIMIT = 255;
// What a name shortened to fit leaves free for the longest number, " (999)".
inline constexpr std::size_t NUMBER_ROOM = 6;

// The path of "downloads.json" in the application's configuration folder; none without one.
std::optional<std::filesystem::path> settings_file(shell::App app);

// The folder named by the bytes of a settings file: its member `folder` when that is a string;
// none for anything else (not UTF-8, not JSON, no object, null, another type).
std::optional<std::string> parse_setting(std::string_view bytes);
// The compact text of the setting: {"folder":"PATH"} or {"folder":null}.
std::string setting_text(const std::optional<std::filesystem::path>& folder);

// The chosen download folder: the setting's folder while it names an existing directory.
// Never fails; every problem reads as none, that is, ask each time.
std::optional<std::filesystem::path> chosen_folder(shell::App app);
// Writes the setting (none: ask each time). Written aside and renamed over the old file, so a
// failed write leaves the previous setting whole. The error text is for the page.
velnor::Result<void> set_chosen_folder(shell::App app, const std::optional<std::filesystem::path>& folder);

// The user's Downloads folder (velnor::downloads_folder): the folder user-dirs.dirs names, else
// HOME (else USERPROFILE, else nothing) joined with "Downloads". Not tested for existence.
std::filesystem::path folder();
// The application's cache folder joined with "downloading" (else the temporary folder joined
// with "velnor-mail" and "downloading"). Not created here.
std::filesystem::path staging(shell::App app);

// A plain file name from a proposed one: its last "/"-separated component, made text, with
// control and format control characters (C0, DEL, C1, Unicode category Cf such as the
// bidirectional overrides) replaced by "_"; "download" when nothing usable is left. A name longer
// than NAME_LIMIT bytes is shortened between characters to leave NUMBER_ROOM, keeping its
// extension.
std::string safe_name(std::string_view proposed);
// A path in `folder` whose last component is the safe name, or the safe name numbered from 1 to
// 999 before its extension (its stem shortened when the number would not fit otherwise), and
// under which nothing exists yet (a symbolic link, even a broken one, counts as existing). Fails
// when every one of these names is taken.
velnor::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, std::string_view proposed);

// The bodies of the three folder commands; an error is the text the page's call rejects with.
shell::Json download_folder_answer(shell::App app);
velnor::Result<shell::Json> ask_each_download(shell::App app);
// Blocks in the folder picker: never call it on the main thread. A window (`asking`, the calling
// one) has one picker open at a time; asking again meanwhile answers null, as a cancel does.
velnor::Result<shell::Json> choose_download_folder(shell::App app, const std::string& asking);

} // namespace downloads
