#pragma once

// The download folder setting and the default and staging folders; the naming rules come with
// them (downloads/names.hpp). The setting lives only in "downloads.json" and is read anew at
// every use, so a change is seen at once everywhere.

#include "downloads/names.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace downloads {

// Larger settings files are not ours: they read as "ask each time".
inline constexpr std::size_t SETTINGS_LIMIT = 64 * 1024;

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

// The bodies of the three folder commands; an error is the text the page's call rejects with.
shell::Json download_folder_answer(shell::App app);
velnor::Result<shell::Json> ask_each_download(shell::App app);
// Blocks in the folder picker: never call it on the main thread. A window (`asking`, the calling
// one) has one picker open at a time; asking again meanwhile answers null, as a cancel does.
velnor::Result<shell::Json> choose_download_folder(shell::App app, const std::string& asking);

} // namespace downloads
