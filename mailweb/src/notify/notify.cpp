#include "notify/notify.hpp"

#include "core/windows.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace notify {

namespace {

    std::atomic<std::size_t> running { 0 };

    struct Running {
        Running() { ++running; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() { --running; }
    };

    // The mail notices whose click is still waited for, oldest first, each with the application
    // and the window that asked. One list serves every application the process runs.
    struct Pending {
        const void* app;
        std::string label;
        std::shared_ptr<shell::NoticeWithdrawal> withdrawal;
    };
    std::mutex pending_mutex;
    std::vector<Pending> pending;

    // Adds a notice and hands back the one it pushes past its window's bound, if any.
    std::shared_ptr<shell::NoticeWithdrawal> add_pending(
        const void* app, const std::string& label, std::shared_ptr<shell::NoticeWithdrawal> withdrawal)
    {
        std::lock_guard lock(pending_mutex);
        pending.push_back({ app, label, std::move(withdrawal) });
        const auto same_window = [&](const Pending& notice) { return notice.app == app && notice.label == label; };
        const auto waiting = std::count_if(pending.begin(), pending.end(), same_window);
        if (static_cast<std::size_t>(waiting) <= PENDING_PER_WINDOW)
            return nullptr;
        auto oldest = std::find_if(pending.begin(), pending.end(), same_window);
        auto pushed_out = std::move(oldest->withdrawal);
        pending.erase(oldest);
        return pushed_out;
    }

    void remove_pending(const std::shared_ptr<shell::NoticeWithdrawal>& withdrawal)
    {
        std::lock_guard lock(pending_mutex);
        std::erase_if(pending, [&](const Pending& notice) { return notice.withdrawal == withdrawal; });
    }

} // namespace

bool system(shell::App app, const std::string& identifier, const std::string& title, const std::string& body,
    bool sound, std::shared_ptr<shell::NoticeWithdrawal> withdrawal)
{
    return app->notify(shell::Notification { identifier, title, body, sound, std::move(withdrawal) });
}

void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id)
{
    auto withdrawal = std::make_shared<shell::NoticeWithdrawal>();
    auto counted = std::make_shared<Running>();
    auto wait_for_answer = [app, title = std::move(title), body = std::move(body), sound, label, withdrawal,
                               thread_id = std::move(thread_id), counted] {
        const bool clicked = system(app, app->context().identifier, title, body, sound, withdrawal);
        remove_pending(withdrawal);
        if (!clicked)
            return;
        app::show_window(app, label);
        // The window may have closed since the notice was posted; the event then reaches nobody.
        if (thread_id)
            (void)app->emit_to(label, OPEN_EVENT, shell::Json(*thread_id));
    };
    // Counted before its thread starts, so that the bound holds however the threads are scheduled.
    auto pushed_out = add_pending(app.shared().get(), label, withdrawal);
    try {
        std::thread(std::move(wait_for_answer)).detach();
    } catch (const std::system_error&) {
        // No thread for the notice: it counts as not clicked, like any notice that cannot be posted.
        remove_pending(withdrawal);
    }
    if (pushed_out)
        pushed_out->withdraw();
}

velnor::Result<void> mail_notify(shell::App app, const std::string& label, const std::string& title,
    const std::string& body, std::optional<std::string> thread_id, std::optional<bool> sound)
{
    if (thread_id && thread_id->size() > THREAD_ID_LIMIT)
        return velnor::Error { "a thread id is at most " + std::to_string(THREAD_ID_LIMIT) + " bytes long" };
    show(app, velnor::clip(title, TITLE_LIMIT), velnor::clip(body, BODY_LIMIT), sound.value_or(true), label,
        std::move(thread_id));
    return {};
}

std::size_t waiting() { return running.load(); }

} // namespace notify
