#pragma once

// Email files to the email model: the reader is chosen by the file's content, never by its
// name. Shared by the viewer windows and the email-dump tool, so both read a file alike.

#include "downloads/names.hpp"
#include "email/email.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace viewer {

// The first eight bytes of a compound file, which select the Outlook reader.
inline constexpr std::array<std::uint8_t, 8> COMPOUND_FILE_SIGNATURE
    = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };

bool is_compound_file(std::span<const std::uint8_t> bytes);

// The largest file the reader chosen for a file that begins with `start` accepts.
std::size_t reader_limit(std::span<const std::uint8_t> start);

// An email whose attachments are each listed under the name they are saved under. Named once,
// when it is made, by the rule the save uses: what a chip, its tooltip and a notice show is the
// file name the attachment is saved under, with nothing left for the page to work out, and the
// save takes that same name as it is.
class NamedEmail {
public:
    explicit NamedEmail(email::Email email);

    const email::Email& email() const { return m_email; }
    const email::EmailPage& page() const { return m_email.page; }
    // Entry i is what attachment i is saved under; page().attachments[i].name is its text.
    const std::vector<downloads::SafeName>& names() const { return m_names; }

private:
    email::Email m_email;
    std::vector<downloads::SafeName> m_names;
};

// The email in `bytes`, or nothing when the chosen reader reads none.
std::optional<NamedEmail> read_email(std::span<const std::uint8_t> bytes);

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
    std::optional<NamedEmail> email;
};

FileRead read_email_file(const std::filesystem::path& path);

} // namespace viewer
