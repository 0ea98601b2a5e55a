// The main window's place on the user's monitors: where it opens, remembering where the user
// leaves it, and bringing it back when the monitor under it goes away.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "desktop/placement.h"
#include "shell/shell.h"

namespace velmora::app {

std::vector<desktop::Monitor> desktop_monitors(std::span<const shell::Monitor> monitors);

// Moves a window of `size` to its start place: where the user left it (read from
// `place_file`) when that is on a monitor connected now, else the top right of the primary
// monitor; with neither, the window keeps the place it was created at. A problem with the
// file is written to `log` as one line.
void move_to_start_place(shell::App& app, shell::Window& window, shell::LogicalSize size,
                         const std::filesystem::path& place_file, std::ostream& log);

// From now on: every place the user drags `window` to is written to `place_file` (a failure is
// one line in `log`), and when the monitors change and the window labelled `label` is left off
// every monitor, it is moved back to the default place. Bringing it back is not remembered, so
// the user's place returns when its monitor is plugged in again before the next start.
void keep_window_in_reach(shell::App& app, shell::Window& window, std::string label,
                          std::filesystem::path place_file, std::ostream& log);

}  // namespace velmora::app
