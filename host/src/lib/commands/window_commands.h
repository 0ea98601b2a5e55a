// The five window commands the page sends: drag, close, pin, view size and height.
#pragma once

#include "common/result.h"
#include "shell/shell.h"

namespace velmora::commands {

// The concise view's size; the full view's is the main window's configured size.
inline constexpr shell::LogicalSize kConciseViewSize{320, 200};

Status start_drag(shell::Window& window);
Status close_window(shell::Window& window);
Status toggle_always_on_top(shell::Window& window, bool is_pinned);
// Sets the full or concise view's size and moves the window so that its right edge stays put.
Status resize_window(shell::Window& window, bool is_concise, shell::LogicalSize full_view);
// Keeps the current width (outer width / scale factor); a non-finite height changes nothing.
Status set_height(shell::Window& window, double height);

}  // namespace velmora::commands
