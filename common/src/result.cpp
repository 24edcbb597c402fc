#include "velnor/result.hpp"

#include <cerrno>
#include <cstring>

namespace velnor {

Error Error::from_errno(int number) { return Error { os_error_text(number), error_kind(number) }; }

std::string os_error_text(int number)
{
    char buffer[256] = {};
    // The GNU variant may return a static string instead of filling the buffer.
    const char* text = strerror_r(number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(number) + ")";
}

ErrorKind error_kind(int number)
{
    switch (number) {
    case ENOENT:
    // A part of the path that is no folder: nothing can be found below it.
    case ENOTDIR:
        return ErrorKind::NotFound;
    case EEXIST:
    case ENOTEMPTY:
        return ErrorKind::Exists;
    case EFBIG:
    case E2BIG:
    case EOVERFLOW:
    case ENAMETOOLONG:
        return ErrorKind::TooLarge;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::Permission;
    case EINVAL:
    case EISDIR:
    case ELOOP:
    case EILSEQ:
        return ErrorKind::Invalid;
    default:
        return ErrorKind::Other;
    }
}

} // namespace velnor
