#include "commands/window_commands.h"

#include <cmath>

namespace velmora::commands {

Status start_drag(shell::Window& window) { return window.start_drag(); }

Status close_window(shell::Window& window) { return window.request_close(); }

Status toggle_always_on_top(shell::Window& window, bool is_pinned) {
  return window.set_always_on_top(is_pinned);
}

Status resize_window(shell::Window& window, bool is_concise, shell::LogicalSize full_view) {
  return window.set_content_size(is_concise ? kConciseViewSize : full_view);
}

Status set_height(shell::Window& window, double height) {
  if (!std::isfinite(height)) return Status::success();
  const auto outer_width = window.outer_width_physical();
  if (!outer_width) return outer_width.error();
  const auto scale = window.scale_factor();
  if (!scale) return scale.error();
  return window.set_content_size({*outer_width / *scale, height});
}

}  // namespace velmora::commands
