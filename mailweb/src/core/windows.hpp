#pragma once

// Mailbox windows: "mail", and further "mail-N" windows. They are built hidden and shown by
// their first finished page load, or after 3 s at the latest.

#include "shell/shell.hpp"
#include "url/url.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr const char* USER_AGENT = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                          "(KHTML, like Gecko) Version/18.0 Safari/605.1.15";
inline constexpr std::chrono::milliseconds REVEAL_AFTER { 3000 };

// Set by the first reveal of one "mail" window; a new "mail" window gets a new flag.
using RevealFlag = std::shared_ptr<std::atomic<bool>>;

// What every mailbox window does with the downloads of its page: managed state of the
// application, since the core knows no feature module and the wiring chooses them when it builds
// the application. An empty handler leaves that part of a download to the shell.
struct DownloadHandlers {
    std::function<bool(shell::App, shell::Window, shell::DownloadRequested&)> requested;
    std::function<void(shell::App, shell::Window, const shell::DownloadFinished&)> finished;
};

// Builds one mailbox window; the shell's error when it cannot.
velnor::Result<void> window(shell::App app, const std::string& label, const url::Url& page, const url::Url& home);

// "mail", or "mail-" followed by an unsigned 32-bit decimal number (an optional "+" and
// leading zeros accepted).
bool is_mailbox(std::string_view label);

// Unminimises, shows and focuses the window; failures are ignored.
void show_window(shell::App app, const std::string& label);

// Fronts "mail", or builds it on "/dashboard/mail" with the pending mailto.
void open_mailbox(shell::App app);

// The focused mailbox window, else "mail", else any mailbox window.
std::optional<shell::Window> front_mailbox(shell::App app);

// Shows "mail" the first time it is called for `flag`.
void reveal(shell::App app, const RevealFlag& flag);

// Home joined with "/dashboard/mail" (Home itself when the join fails).
url::Url mailbox_page(const url::Url& home);

} // namespace core
