#include "downloads/state.hpp"

namespace downloads {

void Downloads::store_plan(std::uint64_t download, Plan plan)
{
    std::lock_guard lock(m_plans_mutex);
    m_plans.insert_or_assign(download, std::move(plan));
}

std::optional<Plan> Downloads::take_plan(std::uint64_t download)
{
    std::lock_guard lock(m_plans_mutex);
    auto found = m_plans.find(download);
    if (found == m_plans.end())
        return std::nullopt;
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

bool Downloads::look_at_path(std::function<void()> look) { return m_path_looks.push(std::move(look)); }

} // namespace downloads
