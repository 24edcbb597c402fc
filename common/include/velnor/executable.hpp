#pragma once

// The path of the program this process runs, as the kernel knows it: links resolved, and the
// same whatever the program was started as (a relative name, a name found on PATH, a link).

#include "velnor/result.hpp"

#include <filesystem>

namespace velnor {

// The running executable's path; the system's error when it cannot tell (no /proc).
Result<std::filesystem::path> running_executable();

} // namespace velnor
