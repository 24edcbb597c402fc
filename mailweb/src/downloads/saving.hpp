#pragma once

// Saved files: the save dialog that remembers its folder, the page-facing description of a saved
// file, and revealing it in the file manager.

#include "downloads/names.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace downloads {

// What a page is told of a saved file, every text converted lossily from the path: its parent
// folder or "", its plain last component or "", and the path itself.
struct SavedTexts {
    std::string folder;
    std::string name;
    std::string path;
};
SavedTexts saved_texts(const std::filesystem::path& path);

// The saved_texts as {"folder", "name", "path"}, in that order.
shell::Json saved_payload(const std::filesystem::path& path);

// The save dialog, starting in the folder of the last one (while it still exists), else the
// default folder. Without a parent window it takes the front mailbox window. Blocks: never call
// it on the main thread. None when the user cancelled.
std::optional<std::filesystem::path> ask_where(
    shell::App app, const SafeName& suggested, std::optional<shell::Window> parent);

// Shows the file selected in the file manager; neither waited for nor checked.
void reveal(shell::App app, const std::filesystem::path& path);

// Reveals the file when a page may have it revealed: a regular file inside the default folder, or
// one the application saved during this run, both judged on canonical paths. True when it did.
// Looks at the file system, which may take long: never on the main thread.
bool reveal_if_allowed(shell::App app, const std::filesystem::path& path);

// The body of mail_reveal: answers reveal_if_allowed from the lane where pages' paths are looked
// at, or false at once when too many wait there.
void mail_reveal(shell::App app, std::filesystem::path path, shell::Responder responder);

} // namespace downloads
