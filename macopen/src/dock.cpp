/*
 * Keeps the dock actions in a cell that only its first set call fills. The registry is stored
 * before a pointer to it is published with release order, so get, which loads with acquire, sees
 * either null or the whole registry. Titles and choices read the cell and do nothing while it is
 * empty.
 */
#include "dock/dock.hpp"

namespace dock {

ActionsCell ACTIONS;

bool ActionsCell::set(Registry registry)
{
    bool taken = false;
    std::call_once(m_once, [&] {
        m_storage = std::move(registry);
        m_value.store(&m_storage, std::memory_order_release);
        taken = true;
    });
    return taken;
}

const Registry* ActionsCell::get() const { return m_value.load(std::memory_order_acquire); }

std::vector<std::string> menu_titles(const ActionsCell& cell)
{
    std::vector<std::string> titles;
    if (const Registry* registry = cell.get()) {
        for (const auto& action : registry->actions)
            titles.push_back(action.title);
    }
    return titles;
}

void choose(std::int64_t index, const ActionsCell& cell)
{
    const Registry* registry = cell.get();
    // With two actions, index 2 and index -1 both return here, as does a registry without a
    // callback.
    if (!registry || index < 0 || static_cast<std::uint64_t>(index) >= registry->actions.size() || !registry->callback)
        return;
    registry->callback(registry->actions[static_cast<std::size_t>(index)].id);
}

} // namespace dock
