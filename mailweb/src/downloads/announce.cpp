#include "downloads/announce.hpp"

#include "core/config.hpp"
#include "core/windows.hpp"
#include "downloads/path_parts.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "notify/notify.hpp"
#include "velnor/text.hpp"

#include <thread>

namespace downloads {

void announce(shell::App app, const std::filesystem::path& path)
{
    app.state<Downloads>().remember(path);
    if (auto window = app::front_mailbox(app)) {
        (void)window->emit("velnor://downloaded", saved_payload(path));
        auto focused = window->is_focused();
        if (focused.ok() && *focused)
            return;
    }
    notify::downloaded(app, path);
}

} // namespace downloads

namespace notify {

std::string downloaded_title(const std::filesystem::path& path)
{
    return "Downloaded " + velnor::utf8_lossy(downloads::plain_last(path.native()).value_or(""));
}

std::string downloaded_body(const std::filesystem::path& path)
{
    std::string folder = "your downloads";
    if (auto parent = downloads::parent_of(path.native())) {
        if (auto name = downloads::plain_last(*parent))
            folder = velnor::utf8_lossy(*name);
    }
    return "In " + folder + ". Click to show it.";
}

void downloaded(shell::App app, const std::filesystem::path& path)
{
    std::thread([app, path, title = downloaded_title(path), body = downloaded_body(path)] {
        // The file may have moved since; the file manager then shows what it can.
        if (notify::system(app, config::IDENTIFIER, title, body, false))
            downloads::reveal(app, path);
    }).detach();
}

} // namespace notify
