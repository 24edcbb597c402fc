/*
 * Records a saved file in the Downloads state and tells the front mailbox page about it. A
 * download notice follows unless that window reports the focus; the notice carries the window's
 * label, or an empty label when there is no mailbox window.
 */
#include "downloads/announce.hpp"

#include "core/windows.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "notify/notify.hpp"

namespace downloads {

void announce(shell::App app, const std::filesystem::path& path)
{
    app.state<Downloads>().remember(path);
    std::string label;
    if (auto window = core::front_mailbox(app)) {
        (void)window->emit("velnor://downloaded", saved_payload(path));
        auto focused = window->is_focused();
        // A focus query that fails counts as not focused, so the notice is still posted.
        if (focused.ok() && *focused)
            return;
        label = window->label();
    }
    notify::downloaded(app, path, std::move(label));
}

} // namespace downloads
