#include "notify/notify.hpp"

#include "core/config.hpp"
#include "velnor/path_parts.hpp"
#include "velnor/text.hpp"

namespace notify {

std::string downloaded_title(const std::filesystem::path& path)
{
    return "Downloaded " + velnor::utf8_lossy(velnor::plain_last(path.native()).value_or(""));
}

std::string downloaded_body(const std::filesystem::path& path)
{
    std::string folder = "your downloads";
    if (auto parent = velnor::parent_of(path.native())) {
        if (auto name = velnor::plain_last(*parent))
            folder = velnor::utf8_lossy(*name);
    }
    return "In " + folder + ". Click to show it.";
}

void downloaded(shell::App app, const std::filesystem::path& path, std::string label)
{
    // Notices sit below the downloads module, so the shell is asked directly.
    auto wait = [app, title = downloaded_title(path), body = downloaded_body(path)](
                    std::shared_ptr<shell::NoticeWithdrawal> withdrawal, std::function<void()> posted) {
        return system(app, config::IDENTIFIER, title, body, false, std::move(withdrawal), std::move(posted));
    };
    // The file may have moved since; the file manager then shows what it can.
    auto clicked = [app, path] { app->reveal(path); };
    post(app, std::move(label), Kind::Download, std::move(wait), std::move(clicked));
}

} // namespace notify
