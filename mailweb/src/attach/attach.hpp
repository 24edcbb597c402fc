#pragma once

// Files to attach: files opened with the application that are not email files. The mail page
// is remote and cannot read local files, so they are held here under tokens and handed over
// when the page asks: listed once by `mail_take_files`, read once by `mail_read_file`.

#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace attach {

// A held file larger than this is never read.
inline constexpr std::uint64_t MAX_BYTES = 26'214'400;
inline constexpr const char* EVENT = "velnor://attach";
inline constexpr const char* GONE = "That file is no longer waiting to be attached.";

// One file offered to the page.
struct Waiting {
    std::string token;
    std::string name;
    bool operator==(const Waiting&) const = default;
};

// Files waiting to be attached, by token ("f1", "f2", ...). Only paths are held; a file is
// read when the page asks for it. The lock is never held while a file is looked at.
class Held {
public:
    // Holds each path under a new token, in order.
    void hold(const std::vector<std::filesystem::path>& paths);
    // Every entry not offered before, now marked offered, sorted by token text.
    std::vector<Waiting> take();
    // Removes the entry and gives its path; none for a token not held.
    std::optional<std::filesystem::path> remove(const std::string& token);

private:
    struct Entry {
        std::filesystem::path path;
        bool offered = false;
    };
    std::mutex m_mutex;
    std::uint64_t m_counter = 0;
    std::map<std::string, Entry> m_files;
};

// The name a file is offered under: its last component as text, else "Attachment".
std::string name_of(const std::filesystem::path& path);

// Holds the files, fronts the mailbox and tells every page that files are waiting.
void hand_over(shell::App app, const std::vector<std::filesystem::path>& paths);

// The `mail_take_files` answer: a JSON array of {token, name}.
shell::Json take_files(shell::App app);

// The `mail_read_file` answer: the file's bytes, or the rejection text.
velnor::Result<shell::Bytes> read_file(shell::App app, const std::string& token);

} // namespace attach
