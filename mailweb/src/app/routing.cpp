#include "app/routing.hpp"

#include "attach/attach.hpp"
#include "core/launch.hpp"
#include "core/state.hpp"
#include "core/windows.hpp"
#include "viewer/viewer.hpp"

#include <nlohmann/json.hpp>

namespace routing {

void on_event(shell::App app, const shell::RunEvent& event)
{
    if (std::holds_alternative<shell::RunEvent::Reopen>(event.kind)) {
        // Whether windows are visible does not matter: a click always fronts the mailbox.
        core::open_mailbox(app);
        return;
    }
    // Open requests carry files for the viewer and for attaching; their mailto: URLs arrive
    // through the deep-link facility instead. Exit requests are never prevented.
    const auto* opened = std::get_if<shell::RunEvent::Opened>(&event.kind);
    if (!opened)
        return;
    std::vector<url::Url> urls;
    for (const auto& text : opened->urls) {
        if (auto url = url::Url::parse(text))
            urls.push_back(std::move(*url));
    }
    const launch::Items items = launch::items_in_urls(urls);
    if (!items.email_files.empty())
        (void)viewer::open(app, items.email_files);
    attach::hand_over(app, items.files_to_attach);
}

void on_open_url(shell::App app, const std::string& payload)
{
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(payload);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    if (!parsed.is_array())
        return;
    std::vector<url::Url> urls;
    for (const auto& item : parsed) {
        if (!item.is_string())
            return;
        auto url = url::Url::parse(item.get<std::string>());
        if (!url)
            return;
        urls.push_back(std::move(*url));
    }
    open_mailto(app, urls);
}

void open_mailto(shell::App app, const std::vector<url::Url>& urls)
{
    std::vector<const url::Url*> mailtos;
    for (const auto& url : urls) {
        if (url.scheme() == "mailto")
            mailtos.push_back(&url);
    }
    if (mailtos.empty())
        return;
    std::size_t first_event = 0;
    if (!app->window("mail")) {
        app.state<core::LaunchMailto>().set(mailtos.front()->text());
        core::open_mailbox(app);
        first_event = 1;
    }
    for (std::size_t i = first_event; i < mailtos.size(); ++i)
        (void)app->emit_to("mail", "velnor://mailto", nlohmann::ordered_json(mailtos[i]->text()));
    core::show_window(app, "mail");
}

void on_second_instance(shell::App app, std::vector<std::string> args, std::string)
{
    // The program path never counts as an item to route.
    if (!args.empty())
        args.erase(args.begin());

    // A relative path names a file in this process's working directory, not the caller's.
    const auto [email_files, files_to_attach] = launch::items_in_args(args);
    if (!files_to_attach.empty()) {
        attach::hand_over(app, files_to_attach);
        if (!email_files.empty())
            (void)viewer::open(app, email_files);
        return;
    }
    if (!email_files.empty()) {
        (void)viewer::open(app, email_files);
        return;
    }

    std::vector<url::Url> urls;
    bool has_mailto = false;
    for (const auto& arg : args) {
        if (auto url = url::Url::parse(arg)) {
            has_mailto = has_mailto || url->scheme() == "mailto";
            urls.push_back(std::move(*url));
        }
    }
    if (has_mailto) {
        open_mailto(app, urls);
        return;
    }
    core::open_mailbox(app);
}

} // namespace routing
