/*
 * Replaces a file's content in one step: Replacement::begin makes a uniquely named temporary file
 * beside the target, the caller writes to its descriptor, and commit syncs it and renames it over
 * the target, so a reader sees the old file or the whole new one. On failure, or when never
 * committed, the temporary file is removed.
 */
#include "velnor/replace.hpp"

#include "velnor/write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <utility>

namespace velnor {

namespace {

    std::filesystem::path folder_of(const std::filesystem::path& path)
    {
        // A bare name has no parent, so its temporary file goes in the working folder.
        return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    }

    // The rename is in place once it returned; the sync only makes it outlast a crash. Some
    // file systems cannot sync a folder at all, so its failure is not the replacement's.
    void sync_folder(const std::filesystem::path& folder)
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        (void)::fsync(fd);
        ::close(fd);
    }

} // namespace

Result<Replacement> Replacement::begin(const std::filesystem::path& target)
{
    // The temporary file sits in the target's folder because rename works only within one file
    // system.
    std::string temporary = (folder_of(target) / ".velnor-XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(errno);
    return Replacement(detail::OwnedFile(fd, temporary), target);
}

Replacement::Replacement(detail::OwnedFile temporary, std::filesystem::path target)
    : m_temporary(std::move(temporary))
    , m_target(std::move(target))
{
}

Result<void> Replacement::commit()
{
    int error = m_temporary.sync_and_close();
    // The rename runs only after a successful sync, so a failed sync never replaces the target.
    if (error == 0 && ::rename(m_temporary.path().c_str(), m_target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        m_temporary.remove();
        return Error::from_errno(error);
    }
    sync_folder(folder_of(m_target));
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    auto replacement = Replacement::begin(path);
    if (!replacement)
        return replacement.error();
    if (auto written = write_all(replacement->fd(), bytes); !written)
        return written;
    return replacement->commit();
}

} // namespace velnor
