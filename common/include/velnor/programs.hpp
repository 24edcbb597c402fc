#pragma once

// Starting helper programs without a shell: where a program is found, and the file actions a
// `posix_spawn` call takes, released however the caller leaves.

#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>

namespace velnor::programs {

// The program's path on PATH (or /usr/bin:/bin without one). Empty entries, which would mean
// the working folder, are not searched.
std::optional<std::string> find(std::string_view name);

struct FileActions {
    posix_spawn_file_actions_t actions {};
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    FileActions() = default;
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions()
    {
        if (ready)
            posix_spawn_file_actions_destroy(&actions);
    }
};

} // namespace velnor::programs
