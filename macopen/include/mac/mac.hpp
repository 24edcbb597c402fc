#pragma once

// The launch hook: before the shell's application runs, it asks to be told when launching is
// about to finish, and then gives the shell's application delegate the dock-menu methods.

namespace mac {

// Registers the launch observer with the default notification centre and returns. Called
// once, on the main thread, first of all at start-up.
void install();

} // namespace mac
