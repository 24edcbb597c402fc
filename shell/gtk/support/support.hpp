#pragma once

// Pieces of the GTK backend that need neither GTK nor WebKit: the window-state file, the
// single-instance hand-over message and socket location, accelerator texts, XDG folders and
// the bridge's request address. Kept apart so that unit tests reach them without a display.

#include "velnor/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk::support {

using velnor::Error;
using velnor::Result;

// ---- window state ------------------------------------------------------------------------

struct WindowGeometry {
    int width = 0, height = 0;
    int x = 0, y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// Reads the window-state file. Entries that are not objects, or whose members have the wrong
// type or an implausible value, are skipped; a file that is not a JSON object is an error.
Result<WindowStates> parse_window_states(std::string_view text);
std::string write_window_states(const WindowStates& states);

// The largest window-state file read; anything longer is ignored as damaged.
inline constexpr std::size_t MAX_WINDOW_STATE_FILE = 1 << 20;

// ---- single instance ------------------------------------------------------------------------

struct Handoff {
    std::vector<std::string> args;
    std::string working_directory;
    bool operator==(const Handoff&) const = default;
};

// Bounds of one hand-over message: a second launch carries a command line, not data.
inline constexpr std::size_t MAX_HANDOFF_BYTES = 1 << 20;
inline constexpr std::size_t MAX_HANDOFF_ARGS = 4096;

// Length-prefixed frames: arguments may hold any bytes, so JSON (UTF-8 only) does not serve.
std::string encode_handoff(const Handoff& handoff);
Result<Handoff> decode_handoff(std::string_view bytes);

// Where the socket lives: the runtime folder (velnor::xdg::runtime_dir) when there is one, else
// a folder private to the user inside the temporary folder, which the caller creates and checks.
struct SocketPlace {
    std::filesystem::path folder;
    bool private_folder = false; // made by us, must be 0700 and ours
    std::filesystem::path socket;
    std::filesystem::path lock;
};
Result<SocketPlace> socket_place(std::string_view identifier, const std::optional<std::filesystem::path>& runtime_dir,
    const std::filesystem::path& temporary, unsigned uid);

// A peer may hand over only when it runs as the same user.
bool peer_allowed(unsigned peer_uid, unsigned own_uid);

// ---- accelerators ---------------------------------------------------------------------------

struct Accelerator {
    std::string gtk; // "<Control><Shift>n", for gtk_accelerator_parse
    // Keys the page's editing relies on (copy, paste, cut, select all, undo, redo): shown in
    // the menu but never bound, so that the webview receives them.
    bool editing = false;
};
// "CmdOrCtrl+Shift+N" -> "<Control><Shift>n". None for a text it cannot read.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// ---- folders ----------------------------------------------------------------------------------

// The identifier joined under a base folder (one of velnor::xdg's, none without a home folder);
// refuses names that would leave it.
Result<std::filesystem::path> app_folder(const std::optional<std::filesystem::path>& base, std::string_view identifier);

// ---- bridge -----------------------------------------------------------------------------------

// The command named by a bridge address "velnor-ipc://localhost/<command>"; none when the
// address is not of that form or the name is empty or not valid UTF-8.
std::optional<std::string> bridge_command(std::string_view uri);

// ---- notifications ------------------------------------------------------------------------

// A notice's title or body as the notification server is sent it. The bus carries texts that
// end at the first NUL, so each NUL becomes U+FFFD rather than cutting the rest off, and
// invalid UTF-8 becomes U+FFFD too. `markup` is for a body sent to a server that reads bodies
// as markup: "&", "<" and ">" are escaped there, so that a text from a mail page or a file
// name shows as written and never as a link or a picture. A title is always plain text, and
// so is the body for a server that does not read markup.
std::string notice_text(std::string_view text, bool markup);

} // namespace shell::gtk::support
