/*
 * Counts the downloads started in each window under the mutex. Downloads after a fresh press are
 * counted per press, and the rest fall to a per-minute allowance of timestamps.
 */
#include "downloads/budget.hpp"

#include <algorithm>

namespace downloads {

bool DownloadBudget::take(const std::string& label, std::optional<std::uint64_t> press, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto window = std::find_if(m_windows.begin(), m_windows.end(), [&](const Window& w) { return w.label == label; });
    if (window == m_windows.end()) {
        // A label seen for the first time gets a record of its own, starting at press 0 with
        // nothing counted.
        m_windows.push_back(Window { label, 0, 0, {} });
        window = std::prev(m_windows.end());
    }
    if (press) {
        // A different press starts a new count. Once one press has paid for 20 downloads, the 21st
        // is charged to the unasked allowance.
        if (window->press != *press) {
            window->press = *press;
            window->by_press = 0;
        }
        if (window->by_press < PER_PRESS) {
            ++window->by_press;
            return true;
        }
    }
    auto& unasked = window->unasked;
    // Times a minute or more old are dropped first, so at most three recent ones remain and decide
    // the answer.
    std::erase_if(unasked, [&](Clock::time_point taken) { return now - taken >= std::chrono::minutes(1); });
    if (unasked.size() >= UNASKED_PER_MINUTE)
        return false;
    unasked.push_back(now);
    return true;
}

} // namespace downloads
