#pragma once

// Reading a whole file that came from outside (a file named on the command line, a file held
// for the mail page, a settings file anyone could have put there) without trusting its kind or
// its size: only regular files are read, never beyond a limit the caller sets, and never
// blocking on a pipe.

#include "velnor/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velnor {

class RegularFile {
public:
    // The file opened for reading; the system's error when it cannot be, or when it is no
    // regular file (a folder, a pipe, a device).
    static Result<RegularFile> open(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size the file had when it was opened; it may change while it is read.
    std::uint64_t size() const { return m_size; }

    // Appends the next bytes of the file to `out`, at most `limit` of them; stops early at the
    // end of the file. The system's error when a read fails.
    Result<void> read(std::size_t limit, std::vector<std::uint8_t>& out);
    Result<void> read(std::size_t limit, std::string& out);

private:
    RegularFile(int fd, std::uint64_t size);
    template <typename Buffer> Result<void> read_into(std::size_t limit, Buffer& out);
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// The whole content of the regular file at `path`, which may hold at most `limit` bytes. Fails
// with the kind TooLarge for a larger file (by its size when opened, or by what could be read
// from one that grew), Invalid for anything that is no regular file (a folder, a pipe, a
// device), and the system's error otherwise. `Buffer` is std::string or a vector of bytes.
template <typename Buffer = std::string>
Result<Buffer> read_bounded(const std::filesystem::path& path, std::size_t limit);

extern template Result<std::string> read_bounded(const std::filesystem::path&, std::size_t);
extern template Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path&, std::size_t);

} // namespace velnor
