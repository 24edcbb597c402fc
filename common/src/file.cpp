/*
 * Reads regular files whole within a size bound. RegularFile::open refuses anything but a regular
 * file and records its size; read_into grows the caller's buffer and reads until end of file or
 * the limit; read_bounded joins the two and fails with TooLarge when either the size at open or
 * the bytes read pass the limit.
 */
#include "velnor/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velnor {

Result<RegularFile> RegularFile::open(const std::filesystem::path& path)
{
    // Opened without blocking, so that a pipe cannot hold the caller until a writer comes; it
    // is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Error::from_errno(errno);
    // The object exists before the checks so that its destructor closes the descriptor on each
    // early return.
    RegularFile file(fd, 0);
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return Error::from_errno(errno);
    if (S_ISDIR(info.st_mode))
        return Error::from_errno(EISDIR);
    if (!S_ISREG(info.st_mode))
        return Error::from_errno(EINVAL);
    // Once the file is known to be regular, blocking reads are restored; a failure to clear the
    // flag is ignored.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.m_size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

RegularFile::RegularFile(int fd, std::uint64_t size)
    : m_fd(fd)
    , m_size(size)
{
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> RegularFile::read(std::size_t limit, std::vector<std::uint8_t>& out) { return read_into(limit, out); }

Result<void> RegularFile::read(std::size_t limit, std::string& out) { return read_into(limit, out); }

template <typename Buffer> Result<void> RegularFile::read_into(std::size_t limit, Buffer& out)
{
    const std::size_t start = out.size();
    std::size_t filled = 0;
    // One read for a file that still has the size it was opened with.
    const std::uint64_t expected = m_size + 1;
    // The first buffer is the size at open plus one, at least 4096 bytes and never over the limit.
    // Example: a 10000-byte file with a 1 MiB limit gets 10001 bytes, so one read fills 10000 and
    // the next returns 0 within the spare byte, with no second resize.
    std::size_t capacity
        = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(expected, 4096)));
    while (filled < limit) {
        // Doubling, capped at the limit, keeps the number of resizes small for a file that grew
        // after it was opened.
        if (filled == capacity)
            capacity = std::min(limit, capacity * 2);
        out.resize(start + capacity);
        const ssize_t got = ::read(m_fd, out.data() + start + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int number = errno;
            out.resize(start + filled);
            return Error::from_errno(number);
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(start + filled);
    return {};
}

template <typename Buffer> Result<Buffer> read_bounded(const std::filesystem::path& path, std::size_t limit)
{
    auto file = RegularFile::open(path);
    if (!file)
        return file.error();
    const Error too_large { "the file is larger than " + std::to_string(limit) + " bytes", ErrorKind::TooLarge };
    if (file->size() > limit)
        return too_large;
    // One byte more than the limit tells a file that grew past it from one that just fits.
    Buffer bytes;
    // The min with SIZE_MAX - 1 keeps limit + 1 from wrapping to zero when the limit is SIZE_MAX.
    if (auto read = file->read(std::min(limit, SIZE_MAX - 1) + 1, bytes); !read)
        return read.error();
    if (bytes.size() > limit)
        return too_large;
    return bytes;
}

template Result<std::string> read_bounded(const std::filesystem::path&, std::size_t);
template Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path&, std::size_t);

} // namespace velnor
