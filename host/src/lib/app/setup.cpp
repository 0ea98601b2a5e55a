#include "app/setup.h"

#include <iostream>

#include "app/window_place.h"
#include "desktop/autostart.h"
#include "desktop/card_shape.h"
#include "desktop/saved_place.h"
#include "tray/tray_menu.h"

namespace velmora::app {

namespace {

// The card's rounded rectangle, the part of a see-through window that shows where the desktop
// cannot show through the rest.
std::vector<shell::PixelRect> card_outline(int width, int height) {
  std::vector<shell::PixelRect> rects;
  for (const desktop::PixelRect& rect : desktop::card_shape(width, height)) {
    rects.push_back({rect.x, rect.y, rect.width, rect.height});
  }
  return rects;
}

}  // namespace

Status setup(shell::App& app, const AppContext& context, update::UpdateLauncher& updates) {
  (void)app.set_accessory_activation_policy();

  if (context.icon_rgba.empty()) return make_error("the default window icon is missing");
  const shell::WindowConfig& main = context.config.main_window();
  const shell::PackageInfo& package = context.config.package;
  // "Start at Login" switches this user's autostart entry for the program now running.
  auto start_at_login = desktop::Autostart::for_this_user(
      desktop::make_autostart_entry(package.identifier, package.product_name, package.description,
                                    desktop::running_executable()));
  auto tray = tray::make_tray_spec(context.icon_rgba, assets::kIconSize, package,
                                   {app, updates, main.label, std::move(start_at_login)});
  if (!context.config.self_update) {
    // Nothing can be checked, so the menu does not offer it.
    std::erase_if(tray.items,
                  [](const shell::TrayMenuItem& item) { return item.id == tray::kCheckUpdatesId; });
  }
  // One menu for the tray icon and for a right click on the widget: without a tray host (stock
  // GNOME) the widget's own menu is the way to these items.
  if (auto status = app.create_tray(std::move(tray)); !status) return status;

  // Window requests are fire-and-forget: a failed one is dropped and the next still made.
  if (shell::Window* window = app.window(main.label)) {
    (void)window->set_visible_on_all_workspaces(true);
    const std::filesystem::path place_file = desktop::place_file();
    move_to_start_place(app, *window, {main.width, main.height}, place_file, std::cerr);
    keep_window_in_reach(app, *window, main.label, place_file, std::cerr);
    if (main.transparent) (void)window->set_shape_without_compositor(card_outline);
    (void)window->show();
    (void)window->focus();
  }

  if (context.config.self_update) updates.check_for_updates(true);
  return Status::success();
}

}  // namespace velmora::app
