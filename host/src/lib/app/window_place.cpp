/*
 * Turns the shell's monitor list into the placement module's monitors and applies its placement
 * decisions to the main window. move_to_start_place runs once: it reads any remembered place,
 * scales the window size by the text scale, and moves the window. keep_window_in_reach registers
 * two callbacks: one saves every user move, and one checks the window's top band whenever monitors
 * change. Both use desktop_monitors and fall back to a text scale of 1.0.
 */
#include "app/window_place.h"

#include <utility>

#include "desktop/saved_place.h"

namespace velmora::app {

// Keeps the input order and copies origin, physical size as doubles, scale factor and primary
// flag.
std::vector<desktop::Monitor> desktop_monitors(std::span<const shell::Monitor> monitors) {
  std::vector<desktop::Monitor> converted;
  converted.reserve(monitors.size());
  for (const shell::Monitor& monitor : monitors) {
    converted.push_back({{monitor.origin.x, monitor.origin.y},
                         static_cast<double>(monitor.width_physical),
                         static_cast<double>(monitor.height_physical),
                         monitor.scale_factor,
                         monitor.primary});
  }
  return converted;
}

void move_to_start_place(shell::App& app, shell::Window& window, shell::LogicalSize size,
                         const std::filesystem::path& place_file, std::ostream& log) {
  // An empty place_file skips reading, so start_place sees no remembered place.
  const std::optional<desktop::RememberedPlace> remembered =
      place_file.empty() ? std::nullopt : desktop::load_place(place_file, log);
  // The page's size as the window shows it: larger with the desktop's text.
  const auto text_scale = window.text_scale();
  // Example: a 300 x 200 size with text scale 1.25 is passed on as 375 x 250.
  const double scale = text_scale ? *text_scale : 1.0;
  const auto place = desktop::start_place(remembered, size.width * scale, size.height * scale,
                                          desktop_monitors(app.monitors()), scale);
  // A failed move is dropped: the window then opens where it was created.
  if (place) (void)window.set_outer_position({place->x, place->y});
}

void keep_window_in_reach(shell::App& app, shell::Window& window, std::string label,
                          std::filesystem::path place_file, std::ostream& log) {
  // place_file is copied but log is held by reference, so log must outlive the window's callbacks.
  window.on_user_move([place_file, &log](shell::LogicalPoint position, double width) {
    if (place_file.empty()) return;
    const Status saved = desktop::save_place(place_file, {position.x, position.y, width});
    if (!saved)
      log << "[velmora-widget] cannot remember the window's place: " << saved.error().message
          << "\n";
  });
  // The window is looked up by label on each change, so one that is gone by then is skipped.
  app.on_monitors_changed([&app, label = std::move(label)] {
    shell::Window* window = app.window(label);
    if (window == nullptr) return;
    const auto position = window->outer_position();
    const auto outer_width = window->outer_width_physical();
    const auto scale = window->scale_factor();
    if (!position || !outer_width || !scale) return;
    // Only the band along the window's top decides whether it can be reached.
    const desktop::Rect rect{position->x, position->y, *outer_width / *scale,
                             desktop::kReachableHeight};
    const auto text_scale = window->text_scale();
    if (const auto place = desktop::bring_back(rect, desktop_monitors(app.monitors()),
                                               text_scale ? *text_scale : 1.0)) {
      (void)window->set_outer_position({place->x, place->y});
    }
  });
}

}  // namespace velmora::app
