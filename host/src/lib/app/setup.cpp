#include "app/setup.h"

#include "desktop/autostart.h"
#include "tray/tray_menu.h"

namespace velmora::app {

shell::LogicalPoint placement_for(const shell::Monitor& monitor, double width) {
  return {monitor.width_physical / monitor.scale_factor - width - kRightMargin, kTopOffset};
}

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
  if (auto status = app.create_tray(std::move(tray)); !status) return status;

  // Window requests are fire-and-forget: a failed one is dropped and the next still made.
  if (shell::Window* window = app.window(main.label)) {
    (void)window->set_visible_on_all_workspaces(true);
    if (const auto monitor = app.primary_monitor()) {
      // The place is reserved for the window's configured (full-view) width.
      (void)window->set_outer_position(placement_for(*monitor, main.width));
    }
    (void)window->show();
    (void)window->focus();
  }

  if (context.config.self_update) updates.check_for_updates(true);
  return Status::success();
}

}  // namespace velmora::app
