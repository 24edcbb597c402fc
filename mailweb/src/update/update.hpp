#pragma once

// Self-update: a detached watch thread asks the shell's self-update facility for a newer
// version shortly after start and then every six hours, has it downloaded, verified and
// installed over the application, and then asks the user once whether to restart. Nothing
// else starts a check, and nothing about updates is kept between checks.

#include "shell/shell.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace update {

inline constexpr std::chrono::seconds FIRST_WAIT { 20 };
inline constexpr std::chrono::seconds PERIOD { 21600 };

struct Outcome {
    enum class Kind { NothingToDo, Installed, Failed };
    Kind kind = Kind::NothingToDo;
    std::string version; // installed: the new version as the facility reported it
    std::string error; // failed: the error's display text
};

// One check, download and install, run on the shell's asynchronous runtime. The future
// yields the outcome; any thread may wait for it except the main thread.
std::future<Outcome> install(shell::App app);

// Posts the "Update ready" question for `version` and returns. "Restart now" restarts the
// application from the dialog facility's thread; "Later" or a dismissal does nothing.
void ask_to_restart(shell::App app, const std::string& version);

// The standard-error line for a failed check, line feed included.
std::string failure_line(const std::string& error);

// What the watch thread waits through and writes to. Tests give their own, so that nothing
// sleeps in real time.
struct Seam {
    std::chrono::seconds first_wait = FIRST_WAIT;
    std::chrono::seconds period = PERIOD;
    // Waits that long. False ends the thread; only a test's wait ever answers it.
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<void(const std::string& line)> print_error;
};

// The build's waits (shortened only in the end-to-end build), a real sleep and standard error.
Seam real_seam();

// Has the facility remove what an install that was cut short left beside the application's
// bundle. Any failure is silent.
void remove_leftovers(shell::App app);

// The watch thread's body, on the calling thread: removes an interrupted install's leftovers,
// then waits, checks, and after an install asks the question and returns. Otherwise it goes
// on until the seam's wait says stop.
void watch_loop(shell::App app, Seam seam);

// Starts the watch thread, unnamed and detached, with its own handle; returns at once.
void watch(shell::App app);

} // namespace update
