// The compiled-in application configuration: identity, the main window, security settings,
// the one capability and the updater's settings. Nothing here changes while the program runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/updater.h"

namespace velmora::app {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Velmora Widget";
  double width = 350;
  double height = 420;
  bool center = false;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool transparent = true;
  struct {
    int red = 0, green = 0, blue = 0, alpha = 0;
  } background_color;
  bool shadow = false;
  bool always_on_top = true;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
};

struct Capability {
  std::string identifier;
  std::string description;
  bool local_only = true;  // applies to pages served from the asset set only
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct SecurityConfig {
  // No content security policy is set, and nothing is frozen or isolated.
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<Capability> capabilities;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::string website;
  std::string website_label;
  std::string copyright;
};

struct AppConfig {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_bridge = true;
  // Off in builds for distributions: no update request is ever made, no update item or panel
  // is offered, and the updater's settings below are left empty.
  bool self_update = true;
  updater::UpdaterConfig updater;
};

// The configuration this binary was built with.
AppConfig compiled_config();

// Refuses a configuration the program cannot run with: no update endpoint, an endpoint whose
// scheme is not exactly https, or a public key that is not a minisign Ed25519 key. Without
// self-update there is nothing of the updater's to check.
Status validate_config(const AppConfig& config);

}  // namespace velmora::app
