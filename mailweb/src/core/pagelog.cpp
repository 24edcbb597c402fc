/*
 * Appends one timestamped line to the page log in the state folder. When the file has grown past
 * the limit it is deleted first, and every failure on the way ends the call silently.
 */
#include "core/pagelog.hpp"

#include "core/config.hpp"
#include "velnor/write.hpp"
#include "velnor/xdg.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace pagelog {

namespace {

    constexpr std::uintmax_t SIZE_LIMIT = 1024 * 1024; // a larger file starts over

} // namespace

void write(std::string_view text)
{
    const auto state = velnor::xdg::state_home();
    if (!state)
        return;
    const auto path = *state / config::IDENTIFIER / "page.log";
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const auto size = std::filesystem::file_size(path, ignored);
    // The size is checked only when file_size succeeded. A missing file reports an error, so
    // nothing is removed on the first write.
    if (!ignored && size > SIZE_LIMIT)
        std::filesystem::remove(path, ignored);

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch is written as 0 rather than as a negative count.
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::string record = std::to_string(seconds) + " ";
    record.reserve(record.size() + text.size() + 1);
    // Keeps each record on one line: "a\nb" is written as "a | b".
    for (char c : text) {
        if (c == '\r' || c == '\n')
            record += " | ";
        else
            record += c;
    }
    record += '\n';
    // A record that cannot be written is lost without a word: the log is where words go.
    (void)velnor::write_all(fd, record);
    ::close(fd);
}

} // namespace pagelog
