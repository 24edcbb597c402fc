#pragma once

// The "Mail" menu and the Reload item, their handler, and the dock's add-account action.

#include "shell/shell.hpp"

#include <cstdint>
#include <string>

namespace menu {

velnor::Result<shell::MenuBar> build(shell::App app);
void on_menu_event(shell::App app, const std::string& id);
void add_account(shell::App app, std::uint64_t id);

// The first "mail-N" label (N from 2) that no open window has.
std::string next_mailbox_label(const std::vector<std::string>& labels);

} // namespace menu
