// The setup hook: runs once on the UI thread after the main window exists.
#pragma once

#include <optional>

#include "app/context.h"
#include "common/result.h"
#include "shell/shell.h"
#include "update_flow/update_launcher.h"

namespace velmora::app {

inline constexpr double kRightMargin = 20;
inline constexpr double kTopOffset = 20;

// Top right of the primary monitor for a window `width` logical pixels wide:
// x = W / s - width - 20, y = 20 (logical pixels).
shell::LogicalPoint placement_for(const shell::Monitor& monitor, double width);

// Accessory activation policy, the tray, the main window's workspace, place, visibility and
// focus, then a quiet update check. Only a failure to build the tray is an error.
Status setup(shell::App& app, const AppContext& context, update::UpdateLauncher& updates);

}  // namespace velmora::app
