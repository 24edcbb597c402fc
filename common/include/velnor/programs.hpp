#pragma once

// Running helper programs without a shell: where a program is found, and one run that captures
// what it writes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::programs {

// The program's path on PATH (or /usr/bin:/bin without one). Empty entries, which would mean
// the working folder, are not searched.
std::optional<std::string> find(std::string_view name);

struct Ran {
    // None when the program did not end by exiting.
    std::optional<int> exit_status;
    // Its standard output, up to the limit it was run with.
    std::string output;
};

// Runs `program` with `args` as its own arguments: no shell, no input, its error output
// dropped, no descriptor of ours passed on. Its output is read to the end, so it never blocks
// on a full pipe, but only the first `output_limit` bytes are kept. None when it could not be
// started.
std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args, std::size_t output_limit);

} // namespace velnor::programs
