/*
 * Builds and fronts the mailbox windows of a shell application. window() assembles a hidden
 * window's config, including navigation policies and any download handlers stored in the
 * application state. It hooks two paths that reveal the window: the first finished page load and a
 * timer that runs REVEAL_AFTER later. For "mail", both paths share one RevealFlag so that reveal
 * shows it only once. Other mailbox windows are shown by every finished load and by the timer.
 * open_mailbox either fronts an existing "mail", or takes the pending mailto and builds "mail".
 * front_mailbox picks a target in three passes: a focused mailbox first, then "mail", then any
 * mailbox.
 */
#include "core/windows.hpp"

#include "core/config.hpp"
#include "core/navigation.hpp"
#include "core/page_scripts.hpp"
#include "core/pagelog.hpp"
#include "core/state.hpp"

#include <charconv>

namespace core {

bool is_mailbox(std::string_view label)
{
    if (label == "mail")
        return true;
    if (!label.starts_with("mail-"))
        return false;
    // The 5 skips "mail-". For "mail-+5" this leaves "+5", and dropping the plus leaves "5".
    std::string_view number = label.substr(5);
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    // This rejects "mail-" and "mail-+", which have no digits.
    if (number.empty())
        return false;
    // The digit loop rejects a second sign and any other non-digit before parsing. from_chars then
    // reports values above 4294967295 as out of range.
    for (char c : number) {
        if (c < '0' || c > '9')
            return false;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc() && end == number.data() + number.size();
}

// Each lookup is done by label, so a closed window is skipped silently. The calls run as
// unminimise, show, focus, and their results are ignored.
void show_window(shell::App app, const std::string& label)
{
    auto found = app->window(label);
    if (!found)
        return;
    (void)found->unminimize();
    (void)found->show();
    (void)found->set_focus();
}

void reveal(shell::App app, const RevealFlag& flag)
{
    // exchange returns the old value, so only the first caller for a flag gets past this check.
    // This holds even when the load callback and the timer both reach it.
    if (flag->exchange(true))
        return;
    show_window(app, "mail");
}

url::Url mailbox_page(const url::Url& home) { return home.join("/dashboard/mail").value_or(home); }

velnor::Result<void> window(shell::App app, const std::string& label, const url::Url& page, const url::Url& home)
{
    const bool main = label == "mail";
    // Only "mail" gets a flag. The other windows never call reveal, so their null flag is never
    // read.
    RevealFlag flag = main ? std::make_shared<std::atomic<bool>>(false) : nullptr;

    shell::WindowConfig config;
    config.label = label;
    config.url = page.text();
    config.title = std::string(config::PRODUCT_NAME) + " " + config::VERSION;
    config.width = 1280;
    config.height = 820;
    config.min_width = 900;
    config.min_height = 600;
    config.visible = false;
    config.background = shell::Rgba { 255, 255, 255, 255 };
    config.file_drop = false;
    config.user_agent = USER_AGENT;
    config.init_scripts = { pagescripts::PAGE_LOG };
    // The flag is captured by value here and again by the timer below. Both then share the same
    // atomic.
    config.on_page_load = [app, main, flag](shell::Window window, const shell::PageLoad& load) {
        if (load.stage != shell::PageLoad::Stage::Finished)
            return;
        if (main)
            reveal(app, flag);
        else
            (void)window.show();
    };
    config.on_navigation = navigation::policy(app, label, home);
    config.on_new_window = navigation::new_window_policy(app, label, home);
    // The handlers are copied into the window's callbacks at build time. An empty std::function
    // leaves the callback unset, so the shell handles that part of the download.
    const DownloadHandlers& downloads = app.state<DownloadHandlers>();
    if (downloads.requested) {
        config.on_download_requested
            = [app, handler = downloads.requested](shell::Window window, shell::DownloadRequested& request) {
                  return handler(app, std::move(window), request);
              };
    }
    if (downloads.finished) {
        config.on_download_finished
            = [app, handler = downloads.finished](shell::Window window, const shell::DownloadFinished& finish) {
                  handler(app, std::move(window), finish);
              };
    }

    auto built = app->build_window(std::move(config));
    // On failure the error is returned before the timer is scheduled, so no timer exists for a
    // window that was never built.
    if (!built)
        return built.error();

    // The window may never report a finished load; show it after a while all the same.
    (void)app->run_on_main_after(REVEAL_AFTER, [app, label, main, flag] {
        if (main) {
            reveal(app, flag);
        } else if (auto window = app->window(label)) {
            (void)window->show();
        }
    });
    return {};
}

void open_mailbox(shell::App app)
{
    // An existing "mail" is only fronted. Any pending mailto stays in the state.
    if (app->window("mail")) {
        show_window(app, "mail");
        return;
    }
    // take() empties the mailto state before the build, so a failed build loses the mailto.
    const auto mailto = app.state<LaunchMailto>().take();
    const url::Url& home = app.state<Home>().url;
    url::Url page = mailbox_page(home);
    if (mailto)
        page.append_query_pair("mailto", *mailto);
    if (auto built = window(app, "mail", page, home); !built)
        pagelog::write("The mailbox window could not open: " + built.error().message);
}

std::optional<shell::Window> front_mailbox(shell::App app)
{
    auto all = app->windows();
    for (auto& window : all) {
        if (!is_mailbox(window.label()))
            continue;
        auto focused = window.is_focused();
        // A window whose focus query fails counts as unfocused.
        if (focused.ok() && *focused)
            return window;
    }
    for (auto& window : all) {
        if (window.label() == "mail")
            return window;
    }
    for (auto& window : all) {
        if (is_mailbox(window.label()))
            return window;
    }
    return std::nullopt;
}

} // namespace core
