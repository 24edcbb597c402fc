#pragma once

// Creating a file only where nothing is. The name is taken in one step with the creation
// (O_CREAT | O_EXCL), so a file that appears there meanwhile is never written over, and a
// symbolic link at the name, even one that leads nowhere, is refused instead of followed.

#include "velnor/detail/owned_file.hpp"
#include "velnor/result.hpp"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace velnor {

// A file this process has just created. Until it is kept it belongs to us alone: dropping it
// removes it, so a write that fails halfway leaves nothing under the name.
class NewFile {
public:
    // Fails with the kind Exists when anything is at `path`; `mode` is narrowed by the umask.
    static Result<NewFile> create(const std::filesystem::path& path, mode_t mode = 0666);

    int fd() const { return m_file.fd(); }

    // Brings what was written to the disk and closes the file, which then stays. On failure
    // the file is removed and the system's error returned.
    Result<void> keep();

private:
    explicit NewFile(detail::OwnedFile file);
    detail::OwnedFile m_file;
};

// Creates the file at `path` with `bytes` as its content, on the disk before this returns;
// replaces nothing and leaves nothing behind when it fails.
Result<void> create_file(const std::filesystem::path& path, std::string_view bytes);

// Takes the name `path` with an empty file that someone else will write (the webview's
// download): only the creation is exclusive, nothing is synced.
Result<void> claim_name(const std::filesystem::path& path);

} // namespace velnor
