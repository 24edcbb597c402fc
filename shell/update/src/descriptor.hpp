#pragma once

// An open file descriptor that closes itself: the install and the leftover sweep walk trees
// through descriptors (openat with O_NOFOLLOW), so that a name swapped for a link mid-walk is
// never followed.

#include <unistd.h>
#include <utility>

namespace shell::update {

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value)
        : fd(value)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace shell::update
