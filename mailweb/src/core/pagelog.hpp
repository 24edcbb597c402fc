#pragma once

#include <string_view>

namespace pagelog {

// Appends one record to the page log, `$XDG_STATE_HOME` (else `$HOME/.local/state`) joined with
// "io.velnor.mail/page.log"; without either folder there is no log. A record is the Unix time
// in seconds, a space, the text with every CR and LF replaced by " | ", and a line feed. A log
// past 1 MiB starts over. Never fails visibly: the log is for developers only.
void write(std::string_view text);

} // namespace pagelog
