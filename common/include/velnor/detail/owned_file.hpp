#pragma once

// A file this process created and still answers for, shared by the exclusive create and the
// atomic replace. Dropped before it was closed, it is closed and removed. It is removed by its
// name only while that name still leads to the very file we made, so a file someone else has
// put there since is never removed in its place.

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace velnor::detail {

class OwnedFile {
public:
    OwnedFile(int fd, std::filesystem::path path);
    OwnedFile(OwnedFile&& other) noexcept;
    OwnedFile& operator=(OwnedFile&&) = delete;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    int fd() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }

    // Brings the content to the disk and closes the file, which keeps its name. The error
    // number of the first step that failed, or 0.
    int sync_and_close();
    // Unlinks the name if it still leads to our file.
    void remove() const;

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    std::optional<std::pair<dev_t, ino_t>> m_identity;
};

} // namespace velnor::detail
