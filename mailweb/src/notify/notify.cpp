#include "notify/notify.hpp"

#include "core/windows.hpp"
#include "velnor/text.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace notify {

namespace {

    std::atomic<std::size_t> running { 0 };

    struct Running {
        Running() { ++running; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() { --running; }
    };

} // namespace

bool system(
    shell::App app, const std::string& identifier, const std::string& title, const std::string& body, bool sound)
{
    return app->notify(shell::Notification { identifier, title, body, sound });
}

void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id)
{
    auto counted = std::make_shared<Running>();
    auto wait_for_answer = [app, title = std::move(title), body = std::move(body), sound, label = std::move(label),
                               thread_id = std::move(thread_id), counted] {
        if (!system(app, app->context().identifier, title, body, sound))
            return;
        app::show_window(app, label);
        // The window may have closed since the notice was posted; the event then reaches nobody.
        if (thread_id)
            (void)app->emit_to(label, OPEN_EVENT, shell::Json(*thread_id));
    };
    try {
        std::thread(std::move(wait_for_answer)).detach();
    } catch (const std::system_error&) {
        // No thread for the notice: it counts as not clicked, like any notice that cannot be posted.
    }
}

void mail_notify(shell::App app, const std::string& label, const std::string& title, const std::string& body,
    std::optional<std::string> thread_id, std::optional<bool> sound)
{
    show(app, velnor::clip(title, TITLE_LIMIT), velnor::clip(body, BODY_LIMIT), sound.value_or(true), label,
        std::move(thread_id));
}

std::size_t waiting() { return running.load(); }

} // namespace notify
