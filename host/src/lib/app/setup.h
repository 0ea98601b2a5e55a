// The setup hook: runs once on the UI thread after the main window exists.
#pragma once

#include <optional>

#include "app/context.h"
#include "common/result.h"
#include "shell/shell.h"
#include "update_flow/update_launcher.h"

namespace velmora::app {

// Accessory activation policy, the tray, the main window's workspace, place (remembered, or
// the top right of the primary monitor; kept in reach when monitors change), its shape on a
// desktop without a compositor, visibility and focus, then a quiet update check. Only a
// failure to build the tray is an error.
Status setup(shell::App& app, const AppContext& context, update::UpdateLauncher& updates);

}  // namespace velmora::app
