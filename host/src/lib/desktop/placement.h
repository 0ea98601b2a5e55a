// Where the widget's window goes on the user's monitors: the default place at the top right
// of the primary monitor, a remembered place checked against the monitors connected now, the
// way back when a monitor disappears under the window, and the move that keeps the window's
// right edge still when its width changes. All positions are logical pixels in the desktop's
// coordinates (the window system's, which can be negative left of or above the primary).
#pragma once

#include <optional>
#include <span>

namespace velmora::desktop {

struct Point {
  double x = 0;
  double y = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One connected monitor as the window system reports it.
struct Monitor {
  Point origin;                // logical pixels, top-left corner in the desktop
  double width_physical = 0;   // pixels
  double height_physical = 0;  // pixels
  double scale_factor = 1;
  bool primary = false;

  // The monitor's area in logical pixels; a scale factor that is not a positive finite
  // number counts as 1.
  Rect bounds() const;
};

// The width the default place reserves for the window and its gaps to the primary
// monitor's right and top edges.
inline constexpr double kPlacementWidth = 350;
inline constexpr double kRightMargin = 20;
inline constexpr double kTopOffset = 20;

// A window counts as on a monitor when a band this high along its top, this wide, lies on one
// monitor: the card can then be grabbed and dragged back in full view.
inline constexpr double kReachableWidth = 100;
inline constexpr double kReachableHeight = 50;

// The monitor flagged primary; none when no monitor carries the flag.
const Monitor* primary_monitor(std::span<const Monitor> monitors);

// Top right of the primary monitor, measured from that monitor's own origin:
// x = origin.x + width / scale - 350 - 20, y = origin.y + 20. None without a primary monitor,
// in which case the window keeps the place it was created at.
std::optional<Point> default_place(std::span<const Monitor> monitors, double text_scale = 1);

bool is_reachable(const Rect& window, std::span<const Monitor> monitors);

// Where the window was left by the user, as remembered: its top-left corner and the width it
// had then.
struct RememberedPlace {
  double x = 0;
  double y = 0;
  double width = kPlacementWidth;
};

// Where to open a window of `size` (its width and height now): the remembered place when the
// window would be reachable there, else the default place. A remembered place keeps the right
// edge it had, so that a width change the page makes right after start-up (the concise view,
// which keeps the right edge) brings the window back exactly where it was left.
// The default place reserves kPlacementWidth times `text_scale`, the desktop's text size
// relative to the usual one, by which the whole card is drawn larger.
std::optional<Point> start_place(const std::optional<RememberedPlace>& remembered, double width,
                                 double height, std::span<const Monitor> monitors,
                                 double text_scale = 1);

// After the monitors changed: where to move a window that is no longer reachable (the
// default place; the top right of the first monitor when none is primary), or none when it may
// stay where it is or there is no monitor at all.
std::optional<Point> bring_back(const Rect& window, std::span<const Monitor> monitors,
                                double text_scale = 1);

// The window's new top-left corner when its width changes from `old_width` to `new_width`
// and its right edge stays where it was; the top edge does not move.
Point keep_right_edge(Point top_left, double old_width, double new_width);

}  // namespace velmora::desktop
