#include "commands/window_commands.h"

#include <cmath>

#include "desktop/placement.h"

namespace velmora::commands {

Status start_drag(shell::Window& window) { return window.start_drag(); }

Status close_window(shell::Window& window) { return window.request_close(); }

Status toggle_always_on_top(shell::Window& window, bool is_pinned) {
  return window.set_always_on_top(is_pinned);
}

namespace {

// A length of the page in the window's pixels: the page is drawn `scale` times larger. Rounded
// up, so that the page always fits whole.
double scaled(double page_length, double scale) {
  const double length = page_length * scale;
  return scale == 1 ? length : std::ceil(length - 1e-9);
}

}  // namespace

Status resize_window(shell::Window& window, bool is_concise, shell::LogicalSize full_view) {
  const auto text_scale = window.text_scale();
  if (!text_scale) return text_scale.error();
  const shell::LogicalSize page = is_concise ? kConciseViewSize : full_view;
  const shell::LogicalSize size{scaled(page.width, *text_scale), scaled(page.height, *text_scale)};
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
  const auto text_scale = window.text_scale();
  if (!text_scale) return text_scale.error();
  return window.set_content_size({*outer_width / *scale, scaled(height, *text_scale)});
}

}  // namespace velmora::commands
