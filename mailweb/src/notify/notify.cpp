#include "notify/notify.hpp"

#include "core/windows.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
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

    // Opened once a notice was posted (or will never be), so that the next may be posted.
    struct Latch {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;

        void release()
        {
            std::lock_guard lock(mutex);
            open = true;
            opened.notify_all();
        }
        void wait()
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return open; });
        }
    };

    // A notice of one window, from the moment it is asked for until its wait ends. Until it is
    // started it is only this record: no thread, no call to the notification service.
    struct Notice {
        const void* app;
        std::string label;
        Kind kind;
        std::shared_ptr<shell::NoticeWithdrawal> withdrawal;
        // Posts the notice, tells `posted` when it did, waits for the answer and acts on it.
        std::function<void(std::function<void()> posted)> post;
        bool started = false;
    };

    // Every notice not yet ended, oldest first. One list serves every application the process
    // runs. Notices are posted one at a time by a single poster thread, which runs while any wait
    // to be posted; each posted notice then waits for its answer on a thread of its own, and a
    // window never has more than PENDING_PER_WINDOW of a kind, so neither a flood of notices nor
    // the waits for them can multiply threads.
    struct Registry {
        std::mutex mutex;
        std::list<std::shared_ptr<Notice>> notices;
        bool posting = false;
    };

    // Never destroyed: the poster and the waits are detached threads that may still be running
    // while the process exits, and a registry torn down by static destruction would be freed
    // under them.
    Registry& registry()
    {
        static auto* const instance = new Registry;
        return *instance;
    }

    void remove(const std::shared_ptr<Notice>& notice)
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.notices.remove(notice);
    }

    void post_in_turn()
    {
        for (;;) {
            std::shared_ptr<Notice> next;
            {
                auto& r = registry();
                std::lock_guard lock(r.mutex);
                auto found = std::find_if(
                    r.notices.begin(), r.notices.end(), [](const auto& notice) { return !notice->started; });
                if (found == r.notices.end()) {
                    r.posting = false;
                    return;
                }
                next = *found;
                next->started = true;
            }
            auto latch = std::make_shared<Latch>();
            auto counted = std::make_shared<Running>();
            try {
                std::thread([next, latch, counted] {
                    next->post([latch] { latch->release(); });
                    remove(next);
                    latch->release();
                }).detach();
            } catch (const std::system_error&) {
                // No thread for the notice: it counts as not clicked, like any notice that cannot
                // be posted.
                remove(next);
                continue;
            }
            latch->wait();
        }
    }

    // Adds a notice past which its window has at most PENDING_PER_WINDOW of its kind: the oldest
    // one goes first, unposted if it was not posted yet, else withdrawn.
    void add(std::shared_ptr<Notice> notice)
    {
        std::vector<std::shared_ptr<shell::NoticeWithdrawal>> pushed_out;
        bool start_poster = false;
        {
            auto& r = registry();
            std::lock_guard lock(r.mutex);
            const auto same_window = [&](const std::shared_ptr<Notice>& other) {
                return other->app == notice->app && other->label == notice->label && other->kind == notice->kind;
            };
            auto waiting = static_cast<std::size_t>(std::count_if(r.notices.begin(), r.notices.end(), same_window));
            for (; waiting >= PENDING_PER_WINDOW; --waiting) {
                auto oldest = std::find_if(r.notices.begin(), r.notices.end(), same_window);
                if ((*oldest)->started)
                    pushed_out.push_back((*oldest)->withdrawal);
                r.notices.erase(oldest);
            }
            r.notices.push_back(std::move(notice));
            start_poster = !std::exchange(r.posting, true);
        }
        for (const auto& withdrawal : pushed_out)
            withdrawal->withdraw();
        if (!start_poster)
            return;
        try {
            std::thread(post_in_turn).detach();
        } catch (const std::system_error&) {
            // Posted by the poster that the next notice starts.
            auto& r = registry();
            std::lock_guard lock(r.mutex);
            r.posting = false;
        }
    }

} // namespace

bool system(shell::App app, const std::string& identifier, const std::string& title, const std::string& body,
    bool sound, std::shared_ptr<shell::NoticeWithdrawal> withdrawal, std::function<void()> posted)
{
    return app->notify(
        shell::Notification { identifier, title, body, sound, std::move(withdrawal), std::move(posted) });
}

void post(shell::App app, std::string label, Kind kind,
    std::function<bool(std::shared_ptr<shell::NoticeWithdrawal>, std::function<void()>)> wait,
    std::function<void()> clicked)
{
    auto withdrawal = std::make_shared<shell::NoticeWithdrawal>();
    auto notice = std::make_shared<Notice>();
    notice->app = app.shared().get();
    notice->label = std::move(label);
    notice->kind = kind;
    notice->withdrawal = withdrawal;
    notice->post = [wait = std::move(wait), clicked = std::move(clicked), withdrawal](std::function<void()> posted) {
        if (wait(withdrawal, std::move(posted)))
            clicked();
    };
    add(std::move(notice));
}

void show(shell::App app, std::string title, std::string body, bool sound, std::string label,
    std::optional<std::string> thread_id)
{
    auto wait = [app, title = std::move(title), body = std::move(body), sound](
                    std::shared_ptr<shell::NoticeWithdrawal> withdrawal, std::function<void()> posted) {
        return system(app, app->context().identifier, title, body, sound, std::move(withdrawal), std::move(posted));
    };
    auto clicked = [app, label, thread_id = std::move(thread_id)] {
        core::show_window(app, label);
        // The window may have closed since the notice was posted; the event then reaches nobody.
        if (thread_id)
            (void)app->emit_to(label, OPEN_EVENT, shell::Json(*thread_id));
    };
    post(app, label, Kind::Mail, std::move(wait), std::move(clicked));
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
