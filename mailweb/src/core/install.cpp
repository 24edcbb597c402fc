#include "core/install.hpp"

#include "core/config.hpp"

#include <system_error>

namespace install {

std::string desktop_file_name() { return std::string(config::IDENTIFIER) + ".desktop"; }

std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& executable)
{
    const auto folder = executable.parent_path();
    if (folder.filename() != "bin")
        return std::nullopt;
    // "bin/velnor-mailweb" run from the prefix itself has the working folder as its prefix.
    const auto prefix = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    std::error_code error;
    if (!std::filesystem::is_regular_file(prefix / "share" / "applications" / desktop_file_name(), error))
        return std::nullopt;
    return prefix;
}

} // namespace install
