#pragma once

#include <string_view>

namespace pagelog {

// Appends one record to the page log: the Unix time in seconds, a space, the text with every
// CR and LF replaced by " | ", and a line feed. A log past 1 MiB starts over. Never fails
// visibly: the log is for developers only.
void write(std::string_view text);

} // namespace pagelog
