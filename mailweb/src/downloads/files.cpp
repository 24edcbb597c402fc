#include "downloads/files.hpp"

#include "downloads/folders.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace downloads {

namespace {

    bool write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t count = ::write(fd, bytes.data(), bytes.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    // A fresh file beside `path` under a short name of our own: the target's own name may
    // already be as long as the file system allows, so nothing is appended to it.
    struct Temporary {
        int fd = -1;
        std::string path;
    };
    Temporary temporary_beside(const std::filesystem::path& path)
    {
        Temporary temporary { -1, (path.parent_path() / ".velnor-XXXXXX").string() };
        temporary.fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
        return temporary;
    }

    // Finishes a temporary file: closed, and renamed over `path` when everything before went
    // well; removed otherwise. The first error, or 0.
    int settle_temporary(const Temporary& temporary, bool written, int write_error, const std::filesystem::path& path)
    {
        int error = written ? 0 : (write_error ? write_error : EIO);
        if (::close(temporary.fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::rename(temporary.path.c_str(), path.c_str()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(temporary.path.c_str());
        return error;
    }

    // Copies to a fresh temporary file beside `to` and renames it over `to`, so that the chosen
    // name never holds half a file.
    bool copy_over(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return false;
        struct stat info { };
        const Temporary target = ::fstat(source, &info) == 0 ? temporary_beside(to) : Temporary {};
        if (target.fd < 0) {
            ::close(source);
            return false;
        }
        const bool copied = copy_contents(source, target.fd) && ::fchmod(target.fd, info.st_mode & 07777) == 0;
        ::close(source);
        return settle_temporary(target, copied, errno, to) == 0;
    }

    // Copies into a file created at `to` exclusively; what it created is removed when the copy
    // fails. The system's error number, or 0.
    int copy_new(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return errno;
        struct stat info { };
        if (::fstat(source, &info) != 0) {
            const int error = errno;
            ::close(source);
            return error;
        }
        const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
        if (target < 0) {
            const int error = errno;
            ::close(source);
            return error;
        }
        int error = copy_contents(source, target) ? 0 : (errno ? errno : EIO);
        if (error == 0 && ::fchmod(target, info.st_mode & 07777) != 0)
            error = errno;
        if (::close(target) != 0 && error == 0)
            error = errno;
        ::close(source);
        if (error != 0)
            ::unlink(to.c_str());
        return error;
    }

    bool exists_or_link(const std::filesystem::path& path)
    {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
    }

} // namespace

int rename_no_replace(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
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
        if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count))))
            return false;
    }
}

velnor::Result<void> write_new(const std::filesystem::path& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return velnor::Error::from_errno(errno);
    const bool written = write_all(fd, bytes);
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : write_error;
        ::unlink(path.c_str());
        return velnor::Error::from_errno(error);
    }
    return {};
}

velnor::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    const Temporary temporary = temporary_beside(path);
    if (temporary.fd < 0)
        return velnor::Error::from_errno(errno);
    const bool written = write_all(temporary.fd, bytes) && ::fsync(temporary.fd) == 0;
    const int error = settle_temporary(temporary, written, errno, path);
    if (error != 0)
        return velnor::Error::from_errno(error);
    return {};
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
        error = copy_new(from, to);
        if (error == 0) {
            (void)ops.unlink(from.c_str());
            return {};
        }
    }
    return velnor::Error::from_errno(error);
}

velnor::Result<std::filesystem::path> create_free(const std::filesystem::path& folder, std::string_view name,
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
        if (!exists_or_link(*target) || attempt == attempts)
            return created.error();
    }
}

} // namespace downloads
