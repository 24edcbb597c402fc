/*
 * Provides shared shell types: local URL building, a Responder that answers a page call exactly
 * once, and a per-window sliding-minute budget for hand-offs. It also keeps a record of each
 * window's latest user press, a per-window counter with a limit and a one-shot withdrawal signal.
 * Menu construction is included, along with permission checks by command, origin and window-label
 * glob. Each stateful type guards its state with its own mutex, and the label-keyed lists are
 * searched linearly. Callbacks such as the Responder sink and the withdrawal wake are taken under
 * the lock and then run after it is released.
 */
#include "shell/types.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace shell {

// All leading slashes are stripped so exactly one separates origin and path: "//a/b" gives
// LOCAL_ORIGIN + "/a/b", and an empty path gives the origin with a trailing slash.
std::string local_url(std::string_view path)
{
    std::string url = std::string(LOCAL_ORIGIN) + "/";
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    url += path;
    return url;
}

// ---- Responder ----------------------------------------------------------------------------

struct Responder::State {
    std::mutex mutex;
    // Flips once under the mutex; the sink is moved out at the same moment, so it runs at most
    // once.
    bool answered = false;
    Sink sink;
};

Responder::Responder(Sink sink)
    : m_state(std::make_shared<State>())
{
    m_state->sink = std::move(sink);
}

Responder::~Responder()
{
    // A call must never leave the page's promise pending for ever.
    if (m_state && !answered())
        answer(Failure { Json("the command ended without an answer") });
}

Responder::Responder(Responder&&) noexcept = default;
// The target's own pending call is failed first, as its destructor would do. The source is left
// with no state, which answered() reports as answered, so the source's destructor does nothing.
Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        if (m_state && !answered())
            answer(Failure { Json("the command ended without an answer") });
        m_state = std::move(other.m_state);
    }
    return *this;
}

void Responder::resolve(Json value) { answer(Value { std::move(value) }); }
void Responder::resolve_bytes(Bytes bytes) { answer(Raw { std::move(bytes) }); }
void Responder::reject(Json error) { answer(Failure { std::move(error) }); }

bool Responder::answered() const
{
    // A moved-from responder has no state and counts as answered.
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->answered;
}

// The flag and sink are taken under the lock, but the sink runs after the lock is released, so the
// sink may call back into this responder. Second and later answers are dropped.
void Responder::answer(Answer answer)
{
    if (!m_state)
        return;
    Sink sink;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->answered)
            return;
        m_state->answered = true;
        sink = std::move(m_state->sink);
    }
    if (sink)
        sink(std::move(answer));
}

// ---- hand-off budget -----------------------------------------------------------------------

bool HandOffBudget::take(const std::string& label, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_taken.begin(), m_taken.end(), [&](const auto& entry) { return entry.first == label; });
    if (found == m_taken.end()) {
        m_taken.emplace_back(label, std::vector<Clock::time_point> {});
        found = std::prev(m_taken.end());
    }
    auto& times = found->second;
    // Times a minute old or older drop out first. Example: with PER_MINUTE takes at start,
    // start+1s, and so on, a take at start+60s expires only the first, so exactly one more is
    // allowed.
    std::erase_if(times, [&](Clock::time_point taken) { return now - taken >= std::chrono::minutes(1); });
    if (times.size() >= PER_MINUTE)
        return false;
    times.push_back(now);
    return true;
}

// ---- input record ----------------------------------------------------------------------------

void InputRecord::record(const std::string& label, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Press numbers come from ++m_last, so they start at 1 and rise. The new press replaces the
    // label's previous one with handed_off false, so each press can pay for one hand-off of its
    // own.
    const Press press { label, ++m_last, now, false };
    auto found = std::find_if(m_presses.begin(), m_presses.end(), [&](const Press& p) { return p.label == label; });
    if (found == m_presses.end())
        m_presses.push_back(press);
    else
        *found = press;
}

// The caller must hold m_mutex. A label has at most one press, since record replaces it. That
// press is fresh only for now in [at, at + FRESH); a time before the press counts as stale, and a
// stale press returns nothing.
std::optional<std::size_t> InputRecord::fresh_press(const std::string& label, Clock::time_point now) const
{
    for (std::size_t i = 0; i < m_presses.size(); ++i) {
        const Press& press = m_presses[i];
        if (press.label == label)
            return now >= press.at && now - press.at < FRESH ? std::optional<std::size_t>(i) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> InputRecord::fresh(const std::string& label, Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto index = fresh_press(label, now);
    // Returns the press number rather than a flag, so callers can tell one press from the next.
    return index ? std::optional<std::uint64_t>(m_presses[*index].number) : std::nullopt;
}

bool InputRecord::spend_hand_off(const std::string& label, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto index = fresh_press(label, now);
    // Only a fresh press that has not yet paid can pay. It stays fresh afterwards for other
    // checks.
    if (!index || m_presses[*index].handed_off)
        return false;
    m_presses[*index].handed_off = true;
    return true;
}

void InputRecord::forget(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_presses, [&](const Press& p) { return p.label == label; });
}

// ---- window counter and notice withdrawal ----------------------------------------------------

bool WindowCounter::take(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_held.begin(), m_held.end(), [&](const auto& entry) { return entry.first == label; });
    if (found == m_held.end()) {
        m_held.emplace_back(label, 0);
        found = std::prev(m_held.end());
    }
    // A new label starts at 0; take refuses once the label holds m_limit.
    if (found->second >= m_limit)
        return false;
    ++found->second;
    return true;
}

void WindowCounter::give_back(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_held.begin(), m_held.end(), [&](const auto& entry) { return entry.first == label; });
    if (found == m_held.end())
        return;
    // A window that holds nothing any more leaves no entry behind.
    if (found->second <= 1)
        m_held.erase(found);
    else
        --found->second;
}

void NoticeWithdrawal::withdraw()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        // exchange lets only the first call go on; later calls return without waking anything.
        if (m_withdrawn.exchange(true))
            return;
        wake = std::move(m_wake);
        m_wake = nullptr;
    }
    if (wake)
        wake();
}

// A wake given before withdrawal is stored, replacing any earlier one. One given after it runs at
// once, so it runs whichever call comes first. The check and the store share withdraw's lock, so a
// withdrawal between them cannot be missed.
void NoticeWithdrawal::on_withdraw(std::function<void()> wake)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_withdrawn.load()) {
            m_wake = std::move(wake);
            return;
        }
    }
    if (wake)
        wake();
}

// ---- menus ----------------------------------------------------------------------------------

MenuItem MenuItem::item(std::string id, std::string label, std::optional<std::string> accelerator, bool enabled)
{
    // Each factory sets only the fields its kind uses and leaves the rest at their defaults.
    MenuItem item;
    item.kind = Kind::Item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    item.enabled = enabled;
    return item;
}

MenuItem MenuItem::separator()
{
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

MenuItem MenuItem::submenu(std::string title, std::vector<MenuItem> items)
{
    MenuItem item;
    item.kind = Kind::Submenu;
    item.label = std::move(title);
    item.items = std::move(items);
    return item;
}

MenuItem MenuItem::predefined(std::string id, std::string label, std::optional<std::string> accelerator)
{
    MenuItem item;
    item.kind = Kind::Predefined;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
}

Result<void> MenuBar::insert(std::size_t index, MenuItem entry)
{
    // An index equal to the size appends; only a larger one is refused.
    if (index > entries.size())
        return Error { "menu index " + std::to_string(index) + " is out of range" };
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return {};
}

Result<void> insert_item(MenuItem& submenu, std::size_t index, MenuItem entry)
{
    // Only a Submenu kind has items to insert into.
    if (submenu.kind != MenuItem::Kind::Submenu)
        return Error { "not a submenu" };
    if (index > submenu.items.size())
        return Error { "menu index " + std::to_string(index) + " is out of range" };
    submenu.items.insert(submenu.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return {};
}

// ---- permissions --------------------------------------------------------------------------

bool label_matches(std::string_view pattern, std::string_view label)
{
    // Glob with "*" only, iterative with one backtrack point: linear enough for labels.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the star is in the pattern and where the label stood, so a later
            // mismatch can retry from there.
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a star, the star takes one more label character and matching
            // resumes. For "*-2" against "a-b-2", the star ends up covering "a-b".
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "mail*" matches "mail".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool PermissionTable::allows(std::string_view command, std::string_view label, std::string_view origin) const
{
    // Every entry under a matching command name is tried. Local entries accept only LOCAL_ORIGIN,
    // remote ones accept only their exact origin, and then any window pattern matching the label
    // allows the call.
    for (const auto& [name, entries] : commands) {
        if (name != command)
            continue;
        for (const auto& entry : entries) {
            const bool origin_ok
                = (entry.local && origin == LOCAL_ORIGIN) || (entry.remote_origin && *entry.remote_origin == origin);
            if (!origin_ok)
                continue;
            for (const auto& pattern : entry.windows) {
                if (label_matches(pattern, label))
                    return true;
            }
        }
    }
    return false;
}

std::string PermissionTable::refusal(std::string_view command) const
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

} // namespace shell
