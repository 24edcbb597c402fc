#pragma once

// Writing a whole buffer to a file descriptor: a write may take fewer bytes than it was given,
// or be interrupted by a signal, and neither is a failure.

#include "velnor/result.hpp"

#include <string_view>

namespace velnor {

// Writes every byte of `bytes` to `fd`. The system's error when a write fails; what went before
// it stays written.
Result<void> write_all(int fd, std::string_view bytes);

} // namespace velnor
