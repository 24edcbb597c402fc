#pragma once

// The rule that turns a proposed file name into the one a file is saved under, and the search
// for a free name in a folder. Kept apart from the shell, so that whatever lists a file before
// it is saved (a viewer's attachments, the email-dump tool) shows the name the save will use.

#include "velnor/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace downloads {

// Numbered names tried after the plain name: "name (1).ext" up to "name (999).ext".
inline constexpr int NUMBERED_NAMES = 999;
// The longest file name that the file systems we write to take, in bytes (of UTF-8).
inline constexpr std::size_t NAME_LIMIT = 255;
// What a name shortened to fit leaves free for the longest number, " (999)".
inline constexpr std::size_t NUMBER_ROOM = 6;

class SafeName;

// A plain file name from a proposed one: its last "/"-separated component, made text, with
// control and format control characters (C0, DEL, C1, Unicode category Cf such as the
// bidirectional overrides) replaced by "_"; "download" when nothing usable is left. A name longer
// than NAME_LIMIT bytes is shortened between characters to leave NUMBER_ROOM, keeping its
// extension. A name of white space alone (Unicode white space) is "download" too.
SafeName safe_name(std::string_view proposed);

// A name as safe_name leaves it, and only safe_name makes one: never empty, no "/" in it, not
// "." or "..", valid UTF-8 without control or format characters, and at most NAME_LIMIT
// bytes. A name is cleaned once, where it enters; what takes a SafeName
// (free_name, create_free, the save dialog) need not and cannot be handed a raw one.
class SafeName {
public:
    // Copies only: a moved-from string would be an empty name.
    SafeName(const SafeName&) = default;
    SafeName& operator=(const SafeName&) = default;

    // The name, for showing and for JSON.
    const std::string& text() const { return m_text; }

    bool operator==(const SafeName&) const = default;

private:
    explicit SafeName(std::string text)
        : m_text(std::move(text))
    {
    }
    friend SafeName safe_name(std::string_view proposed);

    std::string m_text;
};

// A path in `folder` whose last component is the name, or the name numbered from 1 to 999 before
// its extension (its stem shortened when the number would not fit otherwise), and under which
// nothing exists yet (a symbolic link, even a broken one, counts as existing). Fails when every
// one of these names is taken.
velnor::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, const SafeName& name);

} // namespace downloads
