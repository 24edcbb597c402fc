#include "app/setup.hpp"

#include "app/menu.hpp"
#include "app/routing.hpp"
#include "attach/attach.hpp"
#include "core/state.hpp"
#include "core/windows.hpp"
#include "defaultapp/offer.hpp"
#include "dock/dock.hpp"
#include "downloads/folders.hpp"
#include "update/update.hpp"
#include "url/url.hpp"
#include "viewer/viewer.hpp"

namespace setup {

namespace {

    void start_first_window_timer(shell::App app)
    {
        // A launch that opened an email file shows only its viewer window.
        (void)app->run_on_main_after(FIRST_WINDOW_AFTER, [app] {
            for (const auto& window : app->windows()) {
                if (window.label().starts_with("email-"))
                    return;
            }
            core::open_mailbox(app);
        });
    }

} // namespace

void hook(shell::App app, const LaunchItems& items)
{
    // Whatever an earlier run left waiting for a save dialog is abandoned.
    std::error_code ignored;
    std::filesystem::remove_all(downloads::staging(app), ignored);

    // Launch URLs: only their mailto: URL is taken here. Files opened at launch reached
    // the run-event handler before this hook and were routed there.
    std::vector<std::string> launch_urls = app->deep_link_current().value_or({});
    app->deep_link_on_open_url([app](const std::string& payload) { routing::on_open_url(app, payload); });
    for (const auto& text : launch_urls) {
        auto url = url::Url::parse(text);
        if (url && url->scheme() == "mailto") {
            app.state<core::LaunchMailto>().set_if_empty(url->text());
            break;
        }
    }

    update::watch(app);
    // Asks, a few seconds from now and off this thread, to become the default mail app.
    default_app::offer(app);

    dock::ACTIONS.set(dock::Registry {
        { dock::DockAction { "Add another account", 0 } },
        [app](std::uint64_t id) { menu::add_account(app, id); },
    });

    if (!items.files_to_attach.empty()) {
        // Held without an event: the mail page asks for waiting files when it loads.
        app.state<attach::Held>().hold(items.files_to_attach);
        core::open_mailbox(app);
    }
    if (!items.email_files.empty()) {
        if (!viewer::open(app, items.email_files))
            core::open_mailbox(app);
    } else {
        start_first_window_timer(app);
    }
}

} // namespace setup
