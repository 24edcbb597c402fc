#include "core/pagelog.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace pagelog {

namespace {

    constexpr std::uintmax_t SIZE_LIMIT = 1024 * 1024; // a larger file starts over

    std::optional<std::filesystem::path> home_folder()
    {
        for (const char* name : { "HOME", "USERPROFILE" }) {
            if (const char* value = std::getenv(name))
                return std::filesystem::path(value);
        }
        return std::nullopt;
    }

} // namespace

void write(std::string_view text)
{
    const auto home = home_folder();
    if (!home)
        return;
    const auto path = *home / "Library" / "Logs" / "Velnor Mail" / "page.log";
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const auto size = std::filesystem::file_size(path, ignored);
    if (!ignored && size > SIZE_LIMIT)
        std::filesystem::remove(path, ignored);

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::string record = std::to_string(seconds) + " ";
    record.reserve(record.size() + text.size() + 1);
    for (char c : text) {
        if (c == '\r' || c == '\n')
            record += " | ";
        else
            record += c;
    }
    record += '\n';
    std::size_t written = 0;
    while (written < record.size()) {
        const ssize_t n = ::write(fd, record.data() + written, record.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace pagelog
