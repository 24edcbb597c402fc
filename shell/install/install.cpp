/*
 * Decides whether an executable is an installed copy: its folder must be named "bin", and the
 * prefix above it must hold share/applications/IDENTIFIER.desktop as a regular file.
 */
#include "shell/install.hpp"

#include <string>
#include <system_error>

namespace shell::install {

std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& executable, std::string_view identifier)
{
    const auto folder = executable.parent_path();
    if (folder.filename() != "bin")
        return std::nullopt;
    // For "bin/PROGRAM" the folder "bin" has no parent, so the working folder "." becomes the
    // prefix.
    const auto prefix = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    const auto entry = prefix / "share" / "applications" / (std::string(identifier) + ".desktop");
    // With the error_code overload, a failed check answers false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(entry, error))
        return std::nullopt;
    return prefix;
}

} // namespace shell::install
