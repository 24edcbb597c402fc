#pragma once

// The dock menu's registry: titled actions and the one callback that runs them. It is set
// once, by the setup hook, and only read afterwards.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dock {

struct DockAction {
    std::string title;
    std::uint64_t id = 0;
};

struct Registry {
    std::vector<DockAction> actions;
    // May be called from any thread.
    std::function<void(std::uint64_t id)> callback;
};

// A cell that takes its first value only; later values are dropped.
class ActionsCell {
public:
    // True when this call set the cell.
    bool set(Registry registry);
    // Null until set; the registry never changes afterwards.
    const Registry* get() const;

private:
    std::once_flag m_once;
    std::atomic<const Registry*> m_value { nullptr };
    Registry m_storage;
};

extern ActionsCell ACTIONS;

// The dock menu's items in order, as the platform layer shows them; choosing the item at
// `index` runs the callback with that action's id. Out-of-range indices call nothing.
std::vector<std::string> menu_titles(const ActionsCell& cell = ACTIONS);
void choose(std::int64_t index, const ActionsCell& cell = ACTIONS);

} // namespace dock
