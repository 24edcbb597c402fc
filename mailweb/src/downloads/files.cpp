#include "downloads/files.hpp"

#include "downloads/folders.hpp"
#include "velnor/create.hpp"
#include "velnor/replace.hpp"
#include "velnor/write.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace downloads {

namespace {

    // Copies to a fresh temporary file beside `to` and renames it over `to`, so that the chosen
    // name never holds half a file.
    bool copy_over(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return false;
        struct stat info { };
        bool copied = false;
        if (::fstat(source, &info) == 0) {
            if (auto target = velnor::Replacement::begin(to)) {
                copied = copy_contents(source, target->fd()).ok() && ::fchmod(target->fd(), info.st_mode & 07777) == 0
                    && target->commit().ok();
            }
        }
        ::close(source);
        return copied;
    }

    // Copies the open file `source` into a file created at `to` exclusively, with its
    // permissions; what it created is removed when the copy fails.
    velnor::Result<void> copy_new_from(int source, const std::filesystem::path& to)
    {
        struct stat info { };
        if (::fstat(source, &info) != 0)
            return velnor::Error::from_errno(errno);
        auto target = velnor::NewFile::create(to, info.st_mode & 07777);
        if (!target)
            return target.error();
        if (auto copied = copy_contents(source, target->fd()); !copied)
            return copied;
        // The umask narrowed the mode the file was created with.
        if (::fchmod(target->fd(), info.st_mode & 07777) != 0)
            return velnor::Error::from_errno(errno);
        return target->keep();
    }

    velnor::Result<void> copy_new(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return velnor::Error::from_errno(errno);
        auto copied = copy_new_from(source, to);
        ::close(source);
        return copied;
    }

} // namespace

int rename_no_replace(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

velnor::Result<void> copy_contents(int from, int to)
{
    std::array<char, 64 * 1024> buffer;
    while (true) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return velnor::Error::from_errno(errno);
        if (count == 0)
            return {};
        if (auto written = velnor::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
            !written)
            return written;
    }
}

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, const FileOps& ops)
{
    if (ops.rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (!copy_over(from, to))
        return false;
    return ops.unlink(from.c_str()) == 0;
}

velnor::Result<void> move_new(const std::filesystem::path& from, const std::filesystem::path& to, const FileOps& ops)
{
    if (ops.rename_new(from.c_str(), to.c_str()) == 0)
        return {};
    int error = errno;
    // File systems that cannot refuse to replace in a rename can in a link.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (ops.link(from.c_str(), to.c_str()) == 0) {
            (void)ops.unlink(from.c_str());
            return {};
        }
        error = errno;
    }
    // Another volume, or a file system without hard links.
    if (error == EXDEV || error == EPERM || error == ENOTSUP || error == EMLINK) {
        auto copied = copy_new(from, to);
        if (!copied)
            return copied;
        (void)ops.unlink(from.c_str());
        return {};
    }
    return velnor::Error::from_errno(error);
}

velnor::Result<std::filesystem::path> create_free(const std::filesystem::path& folder, const SafeName& name,
    const std::function<velnor::Result<void>(const std::filesystem::path&)>& create)
{
    // Only a file that keeps appearing under each new free name ends this early.
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        auto target = free_name(folder, name);
        if (!target)
            return target.error();
        auto created = create(*target);
        if (created)
            return target;
        if (created.error().kind != velnor::ErrorKind::Exists || attempt == attempts)
            return created.error();
    }
}

} // namespace downloads
