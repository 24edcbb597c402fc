#pragma once

// What the application wants to be the system's default handler for, and the three questions
// the start-up offer asks about it: is it the default already, make it so, and where the
// user's refusal is recorded. Nothing here keeps state; every call may come from any thread.

#include "defaultapp/services.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace default_app {

// A file type. Only `uti` is read by the operations; the extension and the MIME type travel
// with it as a description (the failure text on Linux names the MIME type).
struct File {
    std::string extension;
    std::string uti;
    std::string mime;
    bool operator==(const File&) const = default;
};

// A URL scheme.
struct Scheme {
    std::string name;
    bool operator==(const Scheme&) const = default;
};

using Kind = std::variant<File, Scheme>;

struct Claim {
    std::string name;
    std::string bundle_id;
    std::string exe;
    std::string what;
    std::vector<Kind> kinds;

    // Whether the system's default handler for the first kind is this application. Reads the
    // handler database and changes nothing; a missing handler gives false.
    bool is_default(const sys::Services& services = sys::system()) const;

    // The marker that records a declined offer: the data home by the XDG base-directory rules
    // (velnor::xdg::data_home), the bundle identifier, "default-app-not-now". None without a
    // data home. Nothing on disk is examined or created.
    std::optional<std::filesystem::path> declined_file() const;
};

// The application's one claim: Outlook messages, MIME email files and mailto: links.
extern const Claim CLAIM;

namespace sys {

    // The desktop entry that stands for the application in the handler database.
    std::string handler_id(const Claim& claim);

    // Registers the application for every kind, in order, each tried once. Answers the kinds
    // whose registration failed, in claim order (empty when all succeeded).
    std::vector<Kind> make_default(const Claim& claim, const Services& services = system());

} // namespace sys

} // namespace default_app
