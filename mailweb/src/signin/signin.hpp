#pragma once

// Browser sign-in: when the application's own window may not use passkeys for the mail service,
// the sign-in is handed to the system browser and its result comes back through a one-time
// loopback callback, protected by PKCE, into the main mailbox window "mail".
//
// Each flow runs on a detached thread of its own. The newest flow wins: starting one, or
// `sign_in_here`, sets the previous flow's cancel flag, and that flow ends without a word.
// Nothing of a flow (code, verifier, state) is stored in shared state, logged or written.

#include "core/state.hpp"
#include "desktopauth/loopback.hpp"
#include "desktopauth/token.hpp"
#include "shell/shell.hpp"
#include "url/url.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace signin {

// The sentences of this module; the others come from the desktop-auth library.
inline constexpr const char* NO_BROWSER
    = "Your browser did not open. Go back and sign in with your email, or open the browser again.";
inline constexpr const char* NO_PORT = "This computer would not let the app wait for the browser.";
inline constexpr const char* NO_WAIT = "The app could not wait for the browser.";
// The answer to a start within START_SPACING of the one before.
inline constexpr const char* TOO_SOON
    = "A browser sign in was started a moment ago. Wait a few seconds before starting another.";

// Each flow runs the browser once; a page calling in a loop would otherwise open a browser page
// per call. So flows start at most once in this time (twelve a minute).
inline constexpr std::chrono::seconds START_SPACING { 5 };

// Where a flow's randomness and timings come from: the system's by default; tests replace them.
struct FlowSettings {
    desktopauth::EntropySource entropy = desktopauth::system_entropy;
    desktopauth::WaitSettings wait;
};

// Remembers the method ("passkey" exactly, else none), stops the previous flow, and starts a new
// one on its own thread. Returns at once. Within START_SPACING of the last start it refuses with
// TOO_SOON and changes nothing: the running flow goes on.
velnor::Result<void> start(shell::App app, const url::Url& home, const std::optional<std::string>& method);

// Shows `text` in the status line of the page of "mail", when that window exists. The text
// reaches the page only as a JSON string literal.
void status(shell::App app, const std::string& text);

// The sign-in thread's body: PKCE, the loopback listener, the browser, the wait, and the adopt
// form posted from "mail". Blocks for up to the longest wait; `start` runs it on a thread.
void run_flow(shell::App app, const url::Url& home, const core::SignIn::Flag& cancel, bool passkey,
    const FlowSettings& settings = {});

// Flows started by `start` whose thread has not ended yet.
std::size_t running_flows();

// Home's origin, then "/auth/desktop" with the client id, the port, the state and the challenge,
// and "&method=passkey" for a passkey flow.
std::string browser_url(const url::Url& home, std::uint16_t port, const desktopauth::Pkce& pkce, bool passkey);
// Home joined with "/api/desktop-auth/adopt", or the empty text when that does not join.
std::string adopt_address(const url::Url& home);
// The script that posts the code and the verifier to `address` from the page it runs in.
std::string adopt_script(const std::string& address, const std::string& code, const std::string& verifier);
// The script that hands `text` to the page's `signInStatus`, when the page has one.
std::string status_script(const std::string& text);

// ---- the page commands (main thread)

// Starts a flow with `method` and shows the local sign-in page in "mail"; a refused start
// (TOO_SOON) leaves "mail" where it is.
velnor::Result<void> sign_in_in_browser(shell::App app, const std::optional<std::string>& method);
// Starts a flow again with the remembered method, or refuses as `start` does.
velnor::Result<void> sign_in_again(shell::App app);
// Stops the running flow without a word and sends "mail" to the service's "/login".
void sign_in_here(shell::App app);
// Whether passkeys can work inside the application's window: the provisioning profile two
// levels above the running executable.
bool passkeys_here();
// The same test for a given executable path (none: the path could not be had).
bool passkeys_here_for(const std::optional<std::filesystem::path>& executable);

} // namespace signin
