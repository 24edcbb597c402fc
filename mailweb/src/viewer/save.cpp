#include "viewer/save.hpp"

#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "viewer/viewer.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace viewer {

namespace {

    bool write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    std::string temporary_suffix()
    {
        static std::atomic<std::uint32_t> counter { 0 };
        std::random_device entropy;
        return ".velnor-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-"
            + std::to_string(entropy());
    }

    // A file that appears under the free name between the search and the write is never
    // replaced: the write fails on it and the next free name is taken.
    velnor::Result<std::filesystem::path> write_in_folder(
        const std::filesystem::path& folder, const std::string& name, std::string_view bytes)
    {
        constexpr int attempts = 5;
        for (int attempt = 1;; ++attempt) {
            auto target = downloads::free_name(folder, name);
            if (!target)
                return target.error();
            auto written = downloads::write_new(*target, bytes);
            if (written)
                return target;
            std::error_code error;
            const bool appeared = std::filesystem::exists(std::filesystem::symlink_status(*target, error));
            if (!appeared || attempt == attempts)
                return written.error();
        }
    }

} // namespace

velnor::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
        temporary = path;
        temporary += temporary_suffix();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return velnor::Error::from_errno(errno);
    }
    if (fd < 0)
        return velnor::Error::from_errno(EEXIST);
    const bool written = write_all(fd, bytes);
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return velnor::Error::from_errno(error);
    }
    return {};
}

velnor::Result<shell::Json> email_save_attachment(shell::App app, const shell::Window& window, std::uint64_t index)
{
    // Copied out, so that the lock is not held across the dialog and the write.
    auto found = app.state<Emails>().attachment(window.label(), index);
    if (auto* missing = std::get_if<Emails::Missing>(&found))
        return velnor::Error { *missing == Emails::Missing::NoEmail ? "no email" : "no attachment" };
    auto& attachment = std::get<Emails::Attachment>(found);
    const std::string_view bytes(reinterpret_cast<const char*>(attachment.body.data()), attachment.body.size());

    std::filesystem::path target;
    if (auto folder = downloads::chosen_folder(app)) {
        auto written = write_in_folder(*folder, attachment.name, bytes);
        if (!written)
            return written.error();
        target = std::move(*written);
    } else {
        auto chosen = downloads::ask_where(app, downloads::safe_name(attachment.name), window);
        if (!chosen)
            return shell::Json(nullptr);
        auto written = replace_file(*chosen, bytes);
        if (!written)
            return written.error();
        target = std::move(*chosen);
    }
    app.state<downloads::Downloads>().remember(target);

    const shell::Json payload = downloads::saved_payload(target);
    auto member = [&](const char* key) {
        auto found = payload.find(key);
        return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const Saved saved { member("name"), member("path"), member("folder") };
    return shell::Json { { "name", saved.name }, { "path", saved.path }, { "folder", saved.folder } };
}

} // namespace viewer
