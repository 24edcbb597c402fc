#pragma once

#include "core/launch.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <filesystem>
#include <vector>

namespace setup {

inline constexpr std::chrono::milliseconds FIRST_WINDOW_AFTER { 400 };

// What start-up found in the launch arguments, in argument order.
using LaunchItems = launch::Items;

// Runs once on the main thread when launching has finished.
void hook(shell::App app, const LaunchItems& items);

} // namespace setup
