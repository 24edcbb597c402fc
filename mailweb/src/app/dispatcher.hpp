#pragma once

// The application's seventeen page commands: picked by name, arguments decoded from the
// call's JSON object, the body run, and the page answered exactly once.

#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dispatcher {

// The command handler registered with the shell: true when the name is one of the
// seventeen (the call is then answered here), false otherwise.
bool dispatch(shell::App app, shell::Invoke& invoke);

// Reads a command's arguments with the rejection texts the pages rely on.
class Args {
public:
    Args(std::string command, const shell::Body& body);

    velnor::Result<std::string> string(const char* key) const;
    // A string that can name a file: refused, before anything looks at the file system, when it
    // is longer than the system's path limit or holds a NUL (which would cut it short there).
    velnor::Result<std::filesystem::path> path(const char* key) const;
    velnor::Result<std::optional<std::string>> optional_string(const char* key) const;
    velnor::Result<std::optional<bool>> optional_bool(const char* key) const;
    velnor::Result<std::uint32_t> u32(const char* key) const;
    velnor::Result<std::uint64_t> u64(const char* key) const;

private:
    // The value under `key`, none when missing, or the error for a byte body.
    velnor::Result<const shell::Json*> lookup(const char* key) const;
    velnor::Error invalid(const char* key, const std::string& reason) const;
    // The value under `key` as `read` reads it: an error for a byte body, a missing key or a
    // value `read` refuses (its reason, with the key and command named).
    template <typename T>
    velnor::Result<T> required(const char* key, velnor::Result<T> (*read)(const shell::Json&)) const;
    // The same, but a missing key or a null is none.
    template <typename T>
    velnor::Result<std::optional<T>> optional(const char* key, velnor::Result<T> (*read)(const shell::Json&)) const;

    std::string m_command;
    const shell::Body& m_body;
};

// The badge value for an unread count: none for 0, otherwise at most 9999.
std::optional<std::int64_t> badge_for(std::uint32_t count);

} // namespace dispatcher
