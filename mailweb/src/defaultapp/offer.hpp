#pragma once

// The start-up offer to become the default mail application. Once per launch, a few seconds
// after start-up, an installed copy that is not the default yet, and that the user has not
// told "Not now" before, asks whether it should become the default for email files and
// mailto: links.

#include "defaultapp/claim.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace default_app {

inline constexpr std::chrono::seconds WAIT_BEFORE_ASKING { 4 };
inline constexpr const char* TITLE = "Default email app";
inline constexpr const char* MAKE_DEFAULT = "Make default";
inline constexpr const char* NOT_NOW = "Not now";

std::string offer_text(const Claim& claim);
std::string success_text(const Claim& claim);
std::string failure_text(const Claim& claim);

// What the offer looks at, taken from the process when the offer starts.
struct Situation {
    // The value of VELNOR_DEFAULT_APP_OFFER when it is set, even to the empty text: the offer
    // is then made whatever the checks would say.
    std::optional<std::string> offer_switch;
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> declined_file;
    std::shared_ptr<const sys::Services> services;

    static Situation current();
};

// Starts the offer thread with its own clone of the handle and returns at once.
void offer(shell::App app);

// The offer thread's work: the checks, then the offer dialog WAIT_BEFORE_ASKING later, on the
// main thread. Blocks while the handler database is asked, so it is never run on the main
// thread by the application itself.
void check_and_offer(shell::App app, Situation situation);

// The offer dialog's answer, on a thread of the dialog facility.
void on_answer(shell::App app, const Situation& situation, bool make_default);

} // namespace default_app
