#include "downloads/handler.hpp"

#include "core/pagelog.hpp"
#include "core/windows.hpp"
#include "downloads/announce.hpp"
#include "downloads/folders.hpp"
#include "downloads/path_parts.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "velnor/text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace downloads {

namespace {

    void remove_quietly(const std::filesystem::path& path)
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    std::string proposed_name(const std::filesystem::path& destination)
    {
        auto last = plain_last(destination.native());
        std::string name = last ? velnor::utf8_lossy(*last) : "";
        return name.empty() ? "download" : name;
    }

    bool copy_contents(int from, int to)
    {
        std::array<char, 64 * 1024> buffer;
        while (true) {
            const ssize_t count = ::read(from, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return false;
            if (count == 0)
                return true;
            for (ssize_t done = 0; done < count;) {
                const ssize_t wrote = ::write(to, buffer.data() + done, static_cast<std::size_t>(count - done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    return false;
                done += wrote;
            }
        }
    }

    // Copies to a fresh temporary file beside `to` and renames it over `to`, so that the chosen
    // name never holds half a file.
    bool copy_over(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return false;
        struct stat info { };
        std::string partial = (to.parent_path() / ".velnor-download-XXXXXX").string();
        const int target = ::fstat(source, &info) == 0 ? ::mkostemp(partial.data(), O_CLOEXEC) : -1;
        if (target < 0) {
            ::close(source);
            return false;
        }
        bool copied = copy_contents(source, target) && ::fchmod(target, info.st_mode & 07777) == 0;
        copied = ::close(target) == 0 && copied;
        ::close(source);
        if (copied && ::rename(partial.c_str(), to.c_str()) == 0)
            return true;
        ::unlink(partial.c_str());
        return false;
    }

    void ask_thread(shell::App app, std::string name, std::filesystem::path staged)
    {
        auto chosen = ask_where(app, name, std::nullopt);
        if (!chosen) {
            remove_quietly(staged);
            return;
        }
        if (move_file(staged, *chosen)) {
            announce(app, *chosen);
            return;
        }
        remove_quietly(staged);
        if (auto window = app::front_mailbox(app))
            (void)window->emit("velnor://download-failed", shell::Json(name));
    }

} // namespace

bool is_error_page(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<char, ERROR_PAGE_PREFIX> buffer;
    ssize_t count;
    do {
        count = ::read(fd, buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count < static_cast<ssize_t>(ERROR_MARKER.size()))
        return false;
    return std::string_view(buffer.data(), static_cast<std::size_t>(count)).find(ERROR_MARKER)
        != std::string_view::npos;
}

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, const FileOps& ops)
{
    if (ops.rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (!copy_over(from, to))
        return false;
    return ops.unlink(from.c_str()) == 0;
}

void finished(shell::App app, const std::string& name, const std::filesystem::path& staged)
{
    std::thread(ask_thread, app, name, staged).detach();
}

bool on_download_requested(shell::App app, shell::Window, shell::DownloadRequested& request)
{
    const std::string name = proposed_name(request.destination);
    Plan plan;
    velnor::Result<std::filesystem::path> target = velnor::Error {};
    if (auto chosen = chosen_folder(app)) {
        target = free_name(*chosen, name);
        if (target)
            plan = Direct { *target };
    } else {
        const auto folder = staging(app);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        target = free_name(folder, name);
        if (target)
            plan = Ask { *target, safe_name(name) };
    }
    // With every name taken there is nowhere to write without replacing a file.
    if (!target) {
        pagelog::write("A download was refused: " + target.error().message);
        return false;
    }
    request.destination = *target;
    app.state<Downloads>().store_plan(request.url, std::move(plan));
    return true;
}

void on_download_finished(shell::App app, shell::Window, const shell::DownloadFinished& finish)
{
    auto plan = app.state<Downloads>().take_plan(finish.url);
    if (!plan)
        return;
    if (auto* direct = std::get_if<Direct>(&*plan)) {
        const auto path = finish.path.value_or(direct->target);
        if (!finish.success)
            return;
        if (is_error_page(path))
            remove_quietly(path);
        else
            announce(app, path);
        return;
    }
    const auto& ask = std::get<Ask>(*plan);
    const auto path = finish.path.value_or(ask.staged);
    if (finish.success && !is_error_page(path))
        finished(app, ask.name, path);
    else
        remove_quietly(path);
}

} // namespace downloads
