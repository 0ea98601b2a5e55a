#include "commands/window_commands.h"

#include <cmath>

#include "desktop/placement.h"

namespace velmora::commands {

Status start_drag(shell::Window& window) { return window.start_drag(); }

Status close_window(shell::Window& window) { return window.request_close(); }

Status toggle_always_on_top(shell::Window& window, bool is_pinned) {
  return window.set_always_on_top(is_pinned);
}

Status resize_window(shell::Window& window, bool is_concise, shell::LogicalSize full_view) {
  const shell::LogicalSize size = is_concise ? kConciseViewSize : full_view;
  // The window's right edge stays where it is: a widget kept against a monitor's right edge
  // stays there through a change of view.
  const auto position = window.outer_position();
  if (!position) return position.error();
  const auto outer_width = window.outer_width_physical();
  if (!outer_width) return outer_width.error();
  const auto scale = window.scale_factor();
  if (!scale) return scale.error();
  if (auto status = window.set_content_size(size); !status) return status;
  const double old_width = *outer_width / *scale;
  if (old_width == size.width) return Status::success();
  const desktop::Point place =
      desktop::keep_right_edge({position->x, position->y}, old_width, size.width);
  return window.set_outer_position({place.x, place.y});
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
