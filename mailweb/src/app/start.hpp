#pragma once

// Start-up: the mail service address, the launch arguments, the shell's facilities and the
// application's states, registered in a fixed order before the event loop runs.

#include "app/setup.hpp"
#include "shell/shell.hpp"
#include "url/url.hpp"

#include <optional>
#include <string>
#include <vector>

namespace start {

// VELNOR_MAIL_SERVER when it is valid UTF-8 and an absolute URL, else the built-in address.
url::Url choose_home(const char* environment_value);

// The first argument whose first seven bytes are "mailto:" in any letter case, as given.
std::optional<std::string> launch_mailto(const std::vector<std::string>& args);

// Registers everything and builds the application on `backend`. `args` are the launch
// arguments after the program path.
velnor::Result<shell::App> build(
    std::shared_ptr<shell::Backend> backend, const std::vector<std::string>& args, const char* mail_server = nullptr);

// The whole of main: build, then run the event loop. Returns only when the application
// could not be built (after telling standard error why).
int run(std::shared_ptr<shell::Backend> backend, int argc, char** argv);

} // namespace start
