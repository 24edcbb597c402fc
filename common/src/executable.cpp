/*
 * Returns the running program's path by reading the /proc/self/exe link; a failed read or an empty
 * result becomes an error.
 */
#include "velnor/executable.hpp"

#include <cerrno>
#include <system_error>

namespace velnor {

Result<std::filesystem::path> running_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error::from_errno(error.value());
    if (path.empty())
        return Error::from_errno(ENOENT);
    return path;
}

} // namespace velnor
