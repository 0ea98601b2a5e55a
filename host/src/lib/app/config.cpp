#include "app/config.h"

#include "app/config_values.h"
#include "app/self_updater.h"

namespace velmora::app {

AppConfig compiled_config() {
  AppConfig config;
  config.package = shell::PackageInfo{
      .product_name = "Velmora Widget",
      .version = build_values::kVersion,
      .identifier = "app.velmora.velmorawidget",
      .package_name = "velmora-widget",
      .description = "A minimal desktop velmora widget.",
      .authors = {"Velmora Labs"},
      .website = "https://velmora.app/widget",
      .website_label = "velmora.app",
      .copyright = "Copyright \u00a9 2026 Velmora Labs",
  };
  // Frameless, see-through and always on top; the page draws the whole widget, and only the
  // program's own commands change the window's size.
  config.windows.push_back(shell::WindowConfig{
      .label = "main",
      .create = true,
      .url = "index.html",
      .title = config.package.product_name,
      .width = 350,
      .height = 420,
      .center = false,
      .resizable = false,
      .closable = true,
      .decorations = false,
      .transparent = true,
      .background_color = {0, 0, 0, 0},
      .always_on_top = true,
      .always_on_bottom = false,
      .visible_on_all_workspaces = false,  // the setup hook turns it on
      .skip_taskbar = false,               // the setup hook's accessory policy sets it
      .visible = true,
      .focus = true,
      .focusable = true,
      .incognito = false,  // the page's preferences and events persist between runs
  });
  // The page in the main window may use the shell's default read-only queries and events;
  // none of them changes a window.
  config.security.capabilities.push_back(shell::Capability{
      .local_only = true,
      .windows = {config.main_window().label},
      .permissions = {"shell:default"},
  });
  config.self_update = build_values::kSelfUpdate;
  if (!config.self_update) return config;
  if (*build_values::kUpdateEndpoint != '\0') {
    config.updater.endpoints.emplace_back(build_values::kUpdateEndpoint);
  }
  config.updater.pubkey = build_values::kUpdaterPubkey;
  config.updater.ca_pem = build_values::kUpdaterCaPem;
  return config;
}

Status validate_config(const AppConfig& config) {
  if (config.windows.empty()) {
    return make_error("no window is configured");
  }
  if (!config.self_update) return Status::success();
  return check_self_updater_settings(config.updater, config.package.version);
}

}  // namespace velmora::app
