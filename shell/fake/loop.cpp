// The fake backend's event loop: posted tasks and timers run on the thread that runs it.

#include "shell/fake/fake.hpp"

#include <algorithm>
#include <thread>

namespace shell::fake {

using namespace std::chrono_literals;

// ---- event loop -------------------------------------------------------------------------------

Result<void> FakeBackend::post_impl(std::function<void()> task)
{
    // The lock orders this check against stop, so a task either reaches the queue before stop
    // swaps it out or is refused with an error; nothing is queued once the loop has ended.
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return Error { "the event loop has ended" };
    m_queue.push_back(std::move(task));
    return {};
}

Result<void> FakeBackend::post_after_impl(std::chrono::milliseconds delay, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return Error { "the event loop has ended" };
    // Due times are on the virtual clock, not wall time: a 100ms delay posted when m_now is 50ms
    // is due at 150ms. The sequence number lets timers that are due at the same moment run in the
    // order they were posted.
    m_timers.push_back({ m_now + delay, m_timer_sequence++, std::move(task) });
    return {};
}

void FakeBackend::spawn_impl(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        // The count rises before the thread exists, so settle cannot see zero in the gap between
        // spawning and the task's first step.
        ++m_active_tasks;
    }
    auto self = std::static_pointer_cast<FakeBackend>(shared_from_this());
    std::thread([self, task = std::move(task)]() mutable {
        task();
        // The task and everything it captured are destroyed before the count drops, so once settle
        // sees zero nothing the task held is still alive.
        task = nullptr;
        std::lock_guard lock(self->m_mutex);
        --self->m_active_tasks;
    }).detach();
}

void FakeBackend::drain()
{
    for (;;) {
        std::function<void()> task;
        {
            // The lock is held only to pop. The task runs unlocked, so it may post more work, and
            // this same loop runs that work before it returns.
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
        task = nullptr; // wakes a waiting run_on_main_sync caller
    }
}

void FakeBackend::advance(std::chrono::milliseconds by)
{
    std::chrono::milliseconds target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + by;
    }
    for (;;) {
        drain();
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
                return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
            });
            // With timers at 100 and 400 and m_now at 0, advance(399) runs the 100 one, then finds
            // 400 beyond the target and sets the clock to 399; a later advance(1) reaches 400 and
            // runs it.
            if (next == m_timers.end() || next->due > target) {
                m_now = target;
                break;
            }
            // The clock moves to the timer's due time before the timer runs, so any timer it posts
            // counts from that moment and can still fire within this call.
            m_now = next->due;
            task = std::move(next->task);
            m_timers.erase(next);
        }
        // Runs unlocked so the timer may post tasks or timers; the next pass drains the tasks
        // first.
        task();
    }
    drain();
}

bool FakeBackend::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drain();
        if (done())
            return true;
        // Wall time, not the virtual clock: the limit bounds real waiting on spawned threads.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

void FakeBackend::settle()
{
    // No limit is passed, so the declared default applies, and whether the wait succeeded is
    // ignored.
    wait_until([this] {
        std::lock_guard lock(m_mutex);
        return m_active_tasks == 0 && m_queue.empty();
    });
}

std::chrono::milliseconds FakeBackend::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

InputRecord::Clock::time_point FakeBackend::clock_now_impl() const
{
    // An hour in, so that nothing the budgets remember from "before the start" lies in reach.
    return InputRecord::Clock::time_point {} + std::chrono::hours(1) + now();
}

void FakeBackend::stop()
{
    std::deque<std::function<void()>> dropped;
    std::vector<Timer> timers;
    {
        std::lock_guard lock(m_mutex);
        // Setting m_stopped under the lock makes later posts fail. The queue and timers are
        // swapped out so that the dropped tasks, and whatever their destruction runs, are
        // destroyed only after the lock is released.
        m_stopped = true;
        dropped.swap(m_queue);
        timers.swap(m_timers);
    }
    dropped.clear();
    timers.clear();
    m_windows.clear();
    release_handlers();
}

} // namespace shell::fake
