#pragma once

// How many downloads each mailbox window's page may start. A download that a person's press on
// the window came just before (the shell's record of presses) is the person's; any other is
// unasked: a frame or a script started it, and it only gets a few a minute, so that no page can
// fill the disk with files nobody wanted.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace downloads {

class DownloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Unasked downloads a window may start in any minute: a page that saves a file now and then
    // on its own (an export it made) is served at once, a flood gets three files a minute.
    static constexpr std::size_t UNASKED_PER_MINUTE = 3;
    // Downloads one press may start: "save all" on a mail starts one download per attachment at
    // once, and mails rarely carry more than a dozen or two; past it the press's further
    // downloads are unasked ones.
    static constexpr std::size_t PER_PRESS = 20;

    // Takes a download of window `label` at `now`, started after the window's press `press` (none:
    // no fresh press). False when the window's budget is spent.
    bool take(const std::string& label, std::optional<std::uint64_t> press, Clock::time_point now);

private:
    struct Window {
        std::string label;
        std::uint64_t press = 0; // the last press that paid for downloads
        std::size_t by_press = 0; // how many it paid for
        std::vector<Clock::time_point> unasked; // within the last minute
    };

    std::mutex m_mutex;
    std::vector<Window> m_windows;
};

} // namespace downloads
