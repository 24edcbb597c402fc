/*
 * Owns a descriptor, the path it was opened under and that file's device and inode; the destructor
 * closes the descriptor and removes the file unless sync_and_close already ran.
 */
#include "velnor/detail/owned_file.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velnor::detail {

OwnedFile::OwnedFile(int fd, std::filesystem::path path)
    : m_fd(fd)
    , m_path(std::move(path))
{
    struct stat info { };
    if (::fstat(fd, &info) == 0)
        m_identity = { info.st_dev, info.st_ino };
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_identity(other.m_identity)
{
}

OwnedFile::~OwnedFile()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    remove();
}

int OwnedFile::sync_and_close()
{
    int error = ::fsync(m_fd) == 0 ? 0 : errno;
    if (::close(std::exchange(m_fd, -1)) != 0 && error == 0)
        error = errno;
    return error;
}

// The path is unlinked only while it still names the recorded file, so another file now at that
// name is left alone; with no identity recorded nothing is removed.
void OwnedFile::remove() const
{
    struct stat info { };
    if (m_identity && ::lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_identity->first
        && info.st_ino == m_identity->second)
        ::unlink(m_path.c_str());
}

} // namespace velnor::detail
