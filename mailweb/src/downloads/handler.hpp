#pragma once

// The download event handler of every mailbox window. On a request it decides where the file
// goes (the chosen folder under a free name, or wherever the user says when it is complete) and
// has the webview write it into a folder of the download's own in the staging folder, so that
// nothing the webview writes or renames lies beside the user's files. On the finish, found by
// the download's id, it drops failed downloads and error pages of the mail service, moves a
// chosen-folder download to its free name without replacing anything and announces it, and
// hands the others to an ask thread.

#include "downloads/names.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <string>

namespace downloads {

// What the mail service puts into the pages it sends instead of a requested file.
inline constexpr std::string_view ERROR_MARKER = R"(<meta name="velnor-error" content="1">)";
// Only the start of a file is read for the marker.
inline constexpr std::size_t ERROR_PAGE_PREFIX = 1024;

// Both run on the main thread. The request refuses a download when the window's budget of
// downloads is spent (DownloadBudget), when no free name exists in the chosen folder, when its
// window has ASKS_PER_WINDOW downloads asking already in ask-each-time mode, or when no staging
// folder can be made; the page is then told ("velnor://download-failed") and the reason logged,
// and nothing is written.
bool on_download_requested(shell::App app, shell::Window window, shell::DownloadRequested& request);
void on_download_finished(shell::App app, shell::Window window, const shell::DownloadFinished& finish);

// True when the file's first 1024 bytes hold the error marker whole.
bool is_error_page(const std::filesystem::path& path);

// Has a staged download of window `label` ask where it goes and returns at once. Its save dialog
// shows when the window has none on screen, else once those asked before it are answered,
// in order; meanwhile the staged file stays and no thread waits. The dialog proposes `name`, the
// staged file is moved where the user says and announced; a cancel deletes it, and a failed move
// deletes it and tells the front mailbox page ("velnor://download-failed"). Without a label the
// download waits with the other downloads of no window.
void finished(shell::App app, const std::string& label, const SafeName& name, const std::filesystem::path& staged);
void finished(shell::App app, const SafeName& name, const std::filesystem::path& staged);

} // namespace downloads
