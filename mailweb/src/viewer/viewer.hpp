#pragma once

// Viewer windows: each email file the application is asked to open gets a window of its own,
// "email-" and a number, on the local email page. The email read from the file is kept in the
// `Emails` state under the window's label until that window is destroyed.

#include "email/email.hpp"
#include "shell/shell.hpp"
#include "viewer/read.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace viewer {

inline constexpr double WIDTH = 820, HEIGHT = 760, MIN_WIDTH = 420, MIN_HEIGHT = 360;
inline constexpr const char* PAGE = "email.html";
inline constexpr const char* LABEL_PREFIX = "email-";
inline constexpr const char* UNREADABLE_TEXT = "Velnor Mail could not read this file as an email.";

// The email shown in each viewer window, by window label. The lock is held only for one
// insert, removal or lookup with its copy.
class Emails {
public:
    // Replaces any entry of the label.
    void insert(const std::string& label, NamedEmail email);
    // Whether an entry was there.
    bool remove(const std::string& label);
    std::optional<email::EmailPage> page(const std::string& label) const;
    bool contains(const std::string& label) const;

    // One attachment copied out: its listed name, which it is saved under, and its body.
    struct Attachment {
        downloads::SafeName name;
        email::Bytes body;
    };
    enum class Missing { NoEmail, NoAttachment };
    std::variant<Attachment, Missing> attachment(const std::string& label, std::uint64_t index) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, NamedEmail> m_emails;
};

// What a window shows for a file no reader reads.
email::Email fallback_email(const std::string& file_name);

// The window title for an email read from a file of that name.
std::string window_title(const email::EmailPage& page, const std::string& file_name);

// Opens one viewer window per path, in order; true when at least one was built.
bool open(shell::App app, const std::vector<std::filesystem::path>& paths);
// Opens the window of one path; whether it was built.
bool open_one(shell::App app, const std::filesystem::path& path);

// The handlers every viewer window is built with.
bool navigation_filter(shell::App app, const std::string& url);
bool new_window_handler(shell::App app, const std::string& url);
void close_cleanup(shell::App app, const std::string& label, const shell::WindowEvent& event);

// The `email_view` answer for the calling window: its page, or JSON null.
shell::Json email_view(shell::App app, const std::string& label);

} // namespace viewer
