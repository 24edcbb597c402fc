#pragma once

// The entry point the application's main uses: the GTK backend behind the neutral interface.

#include "shell/shell.hpp"

namespace shell::gtk {

// Initialises GTK on the calling thread. Without a display it writes why to standard error
// and ends the process with status 1: nothing can be shown, and nothing has started yet.
// The toolkit's own options are taken out of `argc` and `argv`, which then hold the program
// path and the launch arguments only.
std::shared_ptr<Backend> create_backend(int& argc, char**& argv);

} // namespace shell::gtk
