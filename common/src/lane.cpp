#include "velnor/lane.hpp"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velnor {

struct Lane::State {
    explicit State(std::size_t l)
        : limit(l)
    {
    }
    const std::size_t limit;
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    bool draining = false;
};

void Lane::drain(const std::shared_ptr<State>& state)
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(state->mutex);
            if (state->waiting.empty()) {
                state->draining = false;
                return;
            }
            task = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        try {
            task();
        } catch (...) {
            // The task's own failure; the tasks behind it still run.
        }
        // Whatever the task held goes here, before the lock is taken again.
        task = nullptr;
    }
}

Lane::Lane(std::size_t limit)
    : m_state(std::make_shared<State>(limit))
{
}

bool Lane::push(std::function<void()> task)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->waiting.size() >= m_state->limit)
        return false;
    m_state->waiting.push_back(std::move(task));
    if (m_state->draining)
        return true;
    try {
        // The thread keeps the state alive, so the lane may go before its last task has run.
        std::thread([state = m_state] { drain(state); }).detach();
    } catch (const std::system_error&) {
        m_state->waiting.pop_back();
        return false;
    }
    m_state->draining = true;
    return true;
}

} // namespace velnor
