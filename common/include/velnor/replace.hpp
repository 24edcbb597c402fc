#pragma once

// Replacing a file's content whole or not at all. The new content goes to a temporary file
// beside the target, is brought to the disk, and is renamed over the target, whose folder is
// then synced so that the rename itself lasts: a crash or a failure at any step leaves either
// the old file or the new one, never half of either, and no temporary file behind.

#include "velnor/detail/owned_file.hpp"
#include "velnor/result.hpp"

#include <filesystem>
#include <string_view>

namespace velnor {

// The new content of one file while it is being written. Dropped without `commit`, it is
// removed and the target stays as it was.
class Replacement {
public:
    // A fresh file readable and writable by the user alone, in the target's folder under a
    // short name of its own: the target's name may already be as long as the file system
    // allows, so nothing is appended to it.
    static Result<Replacement> begin(const std::filesystem::path& target);

    int fd() const { return m_temporary.fd(); }

    // Syncs the new content, renames it over the target and syncs the folder. On failure the
    // temporary file is removed and the target is untouched.
    Result<void> commit();

private:
    Replacement(detail::OwnedFile temporary, std::filesystem::path target);
    detail::OwnedFile m_temporary;
    std::filesystem::path m_target;
};

// Replaces the content of `path` with `bytes` through a Replacement, creating the file when
// there is none.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace velnor
