/*
 * Binds the shell's install helpers to this application's identifier for the desktop entry name
 * and prefix lookup.
 */
#include "core/install.hpp"

#include "core/config.hpp"
#include "shell/install.hpp"

namespace install {

std::string desktop_file_name() { return std::string(config::IDENTIFIER) + ".desktop"; }

std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& executable)
{
    return shell::install::prefix_of(executable, config::IDENTIFIER);
}

} // namespace install
