#include "velnor/write.hpp"

#include <cerrno>
#include <unistd.h>

namespace velnor {

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Error::from_errno(errno);
        // A regular file or pipe that takes nothing would loop for ever.
        if (count == 0)
            return Error::from_errno(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

} // namespace velnor
