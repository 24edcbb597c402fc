#pragma once

// Items that reach the running application: run events (dock clicks, open requests), URLs
// from the deep-link facility, and the arguments of a second launch.

#include "shell/shell.hpp"
#include "url/url.hpp"

#include <string>
#include <vector>

namespace routing {

void on_event(shell::App app, const shell::RunEvent& event);

// The deep-link facility's URL-opened event: a JSON array of URL strings.
void on_open_url(shell::App app, const std::string& payload);

// Runs on the asynchronous runtime with the second process's whole argument list.
void on_second_instance(shell::App app, std::vector<std::string> args, std::string working_directory);

// Delivers the mailto: URLs among `urls` to the main mailbox window, building it if needed.
void open_mailto(shell::App app, const std::vector<url::Url>& urls);

} // namespace routing
