// The five window commands the page sends: drag, close, pin, view size and height.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/shell.h"

namespace velmora::commands {

inline constexpr shell::LogicalSize kFullViewSize{350, 420};
inline constexpr shell::LogicalSize kConciseViewSize{320, 200};

Status start_drag(shell::Window& window);
Status close_window(shell::Window& window);
Status toggle_always_on_top(shell::Window& window, bool is_pinned);
Status resize_window(shell::Window& window, bool is_concise);
// Keeps the current width (outer width / scale factor); a non-finite height changes nothing.
Status set_height(shell::Window& window, double height);

}  // namespace velmora::commands
