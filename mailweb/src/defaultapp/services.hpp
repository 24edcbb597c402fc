#pragma once

// The system's database of default handlers, as three operations: the default handler of a
// content type, setting it, and setting the handler of a URL scheme. Content types are
// uniform type identifiers; handlers are desktop entry names ("io.velnor.mail.desktop").
//
// The system's own implementation asks `xdg-mime`, found on PATH and run without a shell,
// after mapping each type identifier to its MIME type and a scheme to
// "x-scheme-handler/SCHEME". A registration counts only when the handler asked for afterwards
// is the one registered. A missing, failing or silent `xdg-mime` is no handler, or a failed
// registration; it never throws. Calls block while `xdg-mime` runs, so they are made
// off the main thread.

#include <optional>
#include <string>
#include <string_view>

namespace default_app::sys {

// A registration's outcome as the system reports it: 0 is success.
using Status = int;

class Services {
public:
    virtual ~Services() = default;
    // The default handler for every role of `uti`; none when none is registered.
    virtual std::optional<std::string> default_role_handler(std::string_view uti) const = 0;
    virtual Status set_default_role_handler(std::string_view uti, std::string_view handler) const = 0;
    virtual Status set_default_handler_for_url_scheme(std::string_view scheme, std::string_view handler) const = 0;
};

// The MIME type the system keeps handlers by, for a type identifier we know; none otherwise.
std::optional<std::string> mime_type_for(std::string_view uti);

// The `xdg-mime` implementation. The program is looked up on PATH at each call.
const Services& system();

} // namespace default_app::sys
