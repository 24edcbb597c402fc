#include "attach/attach.hpp"

#include "core/launch.hpp"
#include "core/windows.hpp"
#include "velnor/file.hpp"

namespace attach {

// ---- the Held state -------------------------------------------------------------------------

void Held::hold(const std::vector<std::filesystem::path>& paths)
{
    std::lock_guard lock(m_mutex);
    for (const auto& path : paths)
        m_files.insert_or_assign("f" + std::to_string(++m_counter), Entry { path, false });
}

std::vector<Waiting> Held::take()
{
    std::vector<std::pair<std::string, std::filesystem::path>> fresh;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [token, entry] : m_files) {
            if (entry.offered)
                continue;
            entry.offered = true;
            fresh.emplace_back(token, entry.path);
        }
    }
    // The map orders tokens as texts, byte by byte ("f1", "f10", "f11", "f2"): the order the
    // pages are given.
    std::vector<Waiting> waiting;
    waiting.reserve(fresh.size());
    for (const auto& [token, path] : fresh)
        waiting.push_back(Waiting { token, name_of(path) });
    return waiting;
}

std::optional<std::filesystem::path> Held::remove(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    auto found = m_files.find(token);
    if (found == m_files.end())
        return std::nullopt;
    auto path = std::move(found->second.path);
    m_files.erase(found);
    return path;
}

std::string name_of(const std::filesystem::path& path)
{
    const std::string name = launch::file_name(path);
    return name.empty() ? std::string("Attachment") : name;
}

// ---- hand-over and the two commands -----------------------------------------------------------

void hand_over(shell::App app, const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    app.state<Held>().hold(paths);
    core::open_mailbox(app);
    (void)app->emit_all(EVENT, nullptr);
}

shell::Json take_files(shell::App app)
{
    shell::Json list = shell::Json::array();
    for (auto& waiting : app.state<Held>().take())
        list.push_back(shell::Json { { "token", std::move(waiting.token) }, { "name", std::move(waiting.name) } });
    return list;
}

velnor::Result<shell::Bytes> read_file(shell::App app, const std::string& token)
{
    // Forgotten before it is looked at: a token is good for one call, whatever that call finds.
    auto path = app.state<Held>().remove(token);
    if (!path)
        return velnor::Error { GONE };
    const std::string name = name_of(*path);
    const velnor::Error too_large { name + " is over 25 MB, too large to attach to an email.",
        velnor::ErrorKind::TooLarge };
    const velnor::Error unreadable { name + " could not be read." };

    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    if (!error && size > MAX_BYTES)
        return too_large;
    // The size is tested again on what is read, for a file that grew or was replaced since.
    auto bytes = velnor::read_bounded<shell::Bytes>(*path, MAX_BYTES);
    if (!bytes)
        return bytes.error().kind == velnor::ErrorKind::TooLarge ? too_large : unreadable;
    return bytes;
}

} // namespace attach
