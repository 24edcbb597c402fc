/*
 * Keeps the downloads module's shared state, each field behind its own mutex. Plans are stored at
 * a download's request and taken once at its finish, by id. Dialog places are tokens over the set
 * of open (kind, window) pairs; giving a save place back hands it straight to the oldest function
 * queued for that window, so waiting downloads are shown one after another without a thread.
 * begin_ask and end_ask keep a count per window capped at ASKS_PER_WINDOW.
 */
#include "downloads/state.hpp"

#include <utility>

namespace downloads {

void Downloads::store_plan(std::uint64_t download, Plan plan)
{
    std::lock_guard lock(m_plans_mutex);
    // A second plan under the same id replaces the first.
    m_plans.insert_or_assign(download, std::move(plan));
}

std::optional<Plan> Downloads::take_plan(std::uint64_t download)
{
    std::lock_guard lock(m_plans_mutex);
    auto found = m_plans.find(download);
    if (found == m_plans.end())
        return std::nullopt;
    // Erased as it is taken, so a second finish with the same id finds no plan.
    Plan plan = std::move(found->second);
    m_plans.erase(found);
    return plan;
}

void Downloads::remember(const std::filesystem::path& path)
{
    std::lock_guard lock(m_saved_mutex);
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return;
    m_saved.insert(std::move(canonical));
}

bool Downloads::saved(const std::filesystem::path& canonical) const
{
    std::lock_guard lock(m_saved_mutex);
    return m_saved.count(canonical) > 0;
}

std::optional<std::filesystem::path> Downloads::last_dir() const
{
    std::lock_guard lock(m_last_dir_mutex);
    return m_last_dir;
}

void Downloads::set_last_dir(std::filesystem::path folder)
{
    std::lock_guard lock(m_last_dir_mutex);
    m_last_dir = std::move(folder);
}

Downloads::DialogPlace::DialogPlace(Downloads* owner, PageDialog kind, std::string label)
    : m_owner(owner)
    , m_kind(kind)
    , m_label(std::move(label))
{
}

Downloads::DialogPlace::DialogPlace(DialogPlace&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_kind(other.m_kind)
    , m_label(std::move(other.m_label))
{
}

Downloads::DialogPlace& Downloads::DialogPlace::operator=(DialogPlace&& other) noexcept
{
    if (this != &other) {
        // The place this one held is given back when `given_back` ends at the close of the block,
        // after the other's place has been taken over.
        DialogPlace given_back(std::move(*this));
        m_owner = std::exchange(other.m_owner, nullptr);
        m_kind = other.m_kind;
        m_label = std::move(other.m_label);
    }
    return *this;
}

Downloads::DialogPlace::~DialogPlace()
{
    // An empty or moved-from place gives nothing back, so each place taken is released once.
    if (m_owner)
        m_owner->release(m_kind, m_label);
}

void Downloads::release(PageDialog kind, const std::string& label)
{
    {
        std::lock_guard lock(m_dialogs_mutex);
        // The dialogs lock is dropped first: show_next_save takes it again through open_dialog.
        m_dialogs.erase({ kind, label });
    }
    if (kind == PageDialog::Save)
        show_next_save(label);
}

void Downloads::show_next_save(const std::string& label)
{
    {
        // With nothing waiting the place is not taken, so it stays free for the next open_dialog.
        std::lock_guard lock(m_asks_mutex);
        if (!m_waiting_saves.count(label))
            return;
    }
    DialogPlace place = open_dialog(PageDialog::Save, label);
    if (!place)
        return; // shown when the dialog on screen is answered
    std::function<void(DialogPlace)> show;
    {
        std::lock_guard lock(m_asks_mutex);
        // When the queue emptied meanwhile, `place` ends here and its release calls this method
        // again, which stops at the first check.
        auto found = m_waiting_saves.find(label);
        if (found == m_waiting_saves.end())
            return; // another answer took the last one first; the place goes back
        show = std::move(found->second.front());
        found->second.pop_front();
        if (found->second.empty())
            m_waiting_saves.erase(found);
    }
    // Run outside every lock, since `show` holds the place and may call back into this class.
    show(std::move(place));
}

bool Downloads::begin_ask(const std::string& label)
{
    std::lock_guard lock(m_asks_mutex);
    // A new window starts at zero; end_ask erases a count that returns to zero, so the map holds
    // only windows with asks.
    auto& asks = m_asks[label];
    if (asks >= ASKS_PER_WINDOW)
        return false;
    ++asks;
    return true;
}

void Downloads::end_ask(const std::string& label)
{
    std::lock_guard lock(m_asks_mutex);
    auto found = m_asks.find(label);
    if (found == m_asks.end())
        return;
    // A window with no count is ignored, so an end_ask without its begin_ask changes nothing.
    if (--found->second == 0)
        m_asks.erase(found);
}

void Downloads::when_save_dialog_free(const std::string& label, std::function<void(DialogPlace)> show)
{
    {
        std::lock_guard lock(m_asks_mutex);
        // Queued before trying, so the oldest waiter of the window is shown first, not necessarily
        // this one.
        m_waiting_saves[label].push_back(std::move(show));
    }
    show_next_save(label);
}

Downloads::DialogPlace Downloads::open_dialog(PageDialog kind, const std::string& label)
{
    std::lock_guard lock(m_dialogs_mutex);
    // emplace reports false when the pair is open already; the empty place then gives nothing
    // back.
    if (!m_dialogs.emplace(kind, label).second)
        return {};
    return DialogPlace(this, kind, label);
}

bool Downloads::look_at_path(std::function<void()> look) { return m_path_looks.push(std::move(look)); }

} // namespace downloads
