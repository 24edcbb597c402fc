#pragma once

// Email files to the email model: the reader is chosen by the file's content, never by its
// name. Shared by the viewer windows and the email-dump tool, so both read a file alike.

#include "email/email.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace viewer {

// The first eight bytes of a compound file, which select the Outlook reader.
inline constexpr std::array<std::uint8_t, 8> COMPOUND_FILE_SIGNATURE
    = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };

bool is_compound_file(std::span<const std::uint8_t> bytes);

// The largest file the reader chosen for a file that begins with `start` accepts.
std::size_t reader_limit(std::span<const std::uint8_t> start);

// The email in `bytes`, or nothing when the chosen reader reads none. Each attachment is listed
// under the name it is saved under (downloads::safe_name).
std::optional<email::Email> read_email(std::span<const std::uint8_t> bytes);

// What became of one email file.
struct FileRead {
    enum class Outcome {
        // The file could not be read: missing, not permitted, a folder, or no regular file
        // (a pipe or a device named like an email file has no end to read to).
        Unreadable,
        // Larger than its reader accepts; left unread.
        TooLarge,
        // Read; `email` is what the reader made of it, nothing when it made nothing.
        Read,
    };
    Outcome outcome = Outcome::Unreadable;
    std::optional<email::Email> email;
};

FileRead read_email_file(const std::filesystem::path& path);

} // namespace viewer
