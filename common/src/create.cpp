/*
 * Creates a file only under a name not yet taken and keeps it only once its bytes are synced.
 * NewFile holds an OwnedFile, whose destructor removes the file unless keep closed it first, so a
 * failed write in create_file leaves no partial file behind.
 */
#include "velnor/create.hpp"

#include "velnor/write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velnor {

Result<NewFile> NewFile::create(const std::filesystem::path& path, mode_t mode)
{
    // O_EXCL makes the open fail with EEXIST when the name exists, so an existing file is never
    // truncated or reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return Error::from_errno(errno);
    return NewFile(detail::OwnedFile(fd, path));
}

NewFile::NewFile(detail::OwnedFile file)
    : m_file(std::move(file))
{
}

Result<void> NewFile::keep()
{
    if (const int error = m_file.sync_and_close(); error != 0) {
        m_file.remove();
        return Error::from_errno(error);
    }
    return {};
}

Result<void> create_file(const std::filesystem::path& path, std::string_view bytes)
{
    auto file = NewFile::create(path);
    if (!file)
        return file.error();
    if (auto written = write_all(file->fd(), bytes); !written)
        return written;
    return file->keep();
}

Result<void> claim_name(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::from_errno(errno);
    ::close(fd);
    return {};
}

} // namespace velnor
