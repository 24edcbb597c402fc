#include "core/pagelog.hpp"

#include "core/config.hpp"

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

    // The user's state folder by the XDG base-directory rules, which ignore an empty or relative
    // value; none without a home folder.
    std::optional<std::filesystem::path> state_folder()
    {
        if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
            return std::filesystem::path(state);
        if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            return std::filesystem::path(home) / ".local" / "state";
        return std::nullopt;
    }

} // namespace

void write(std::string_view text)
{
    const auto state = state_folder();
    if (!state)
        return;
    const auto path = *state / config::IDENTIFIER / "page.log";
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace pagelog
