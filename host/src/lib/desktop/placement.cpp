#include "desktop/placement.h"

#include <algorithm>
#include <cmath>

namespace velmora::desktop {

namespace {

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1; }

Point top_right_of(const Monitor& monitor, double text_scale) {
  const Rect area = monitor.bounds();
  // As wide as the window is at that text size: its sizes are rounded up to whole pixels.
  const double scale = usable_scale(text_scale);
  const double reserved = scale == 1 ? kPlacementWidth : std::ceil(kPlacementWidth * scale - 1e-9);
  return {area.x + area.width - reserved - kRightMargin, area.y + kTopOffset};
}

// Length of the overlap of [a, a + a_length) and [b, b + b_length); 0 when they miss.
double overlap(double a, double a_length, double b, double b_length) {
  const double length = std::min(a + a_length, b + b_length) - std::max(a, b);
  return length > 0 ? length : 0;
}

}  // namespace

Rect Monitor::bounds() const {
  const double scale = usable_scale(scale_factor);
  return {origin.x, origin.y, width_physical / scale, height_physical / scale};
}

const Monitor* primary_monitor(std::span<const Monitor> monitors) {
  const auto found = std::find_if(monitors.begin(), monitors.end(),
                                  [](const Monitor& monitor) { return monitor.primary; });
  return found == monitors.end() ? nullptr : &*found;
}

std::optional<Point> default_place(std::span<const Monitor> monitors, double text_scale) {
  const Monitor* primary = primary_monitor(monitors);
  if (primary == nullptr) return std::nullopt;
  return top_right_of(*primary, text_scale);
}

bool is_reachable(const Rect& window, std::span<const Monitor> monitors) {
  // The band must lie within one monitor from top to bottom, so it is measured against each
  // monitor alone; a comparison with a non-finite coordinate is false, so such a window is
  // never reachable.
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& monitor) {
    const Rect area = monitor.bounds();
    const bool band_inside =
        window.y >= area.y && window.y + kReachableHeight <= area.y + area.height;
    return band_inside && overlap(window.x, window.width, area.x, area.width) >=
                              std::min(kReachableWidth, window.width);
  });
}

std::optional<Point> start_place(const std::optional<RememberedPlace>& remembered, double width,
                                 double height, std::span<const Monitor> monitors,
                                 double text_scale) {
  if (remembered) {
    const Point place{remembered->x + remembered->width - width, remembered->y};
    if (is_reachable({place.x, place.y, width, height}, monitors)) return place;
  }
  return default_place(monitors, text_scale);
}

std::optional<Point> bring_back(const Rect& window, std::span<const Monitor> monitors,
                                double text_scale) {
  if (monitors.empty() || is_reachable(window, monitors)) return std::nullopt;
  const Monitor* target = primary_monitor(monitors);
  return top_right_of(target != nullptr ? *target : monitors.front(), text_scale);
}

Point keep_right_edge(Point top_left, double old_width, double new_width) {
  return {top_left.x + old_width - new_width, top_left.y};
}

}  // namespace velmora::desktop
