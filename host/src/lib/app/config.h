// The compiled-in application configuration: identity, the main window, the one capability
// and the updater's settings. The one place where this program's facts are written; nothing
// here changes while the program runs.
#pragma once

#include <vector>

#include "common/result.h"
#include "shell/settings.h"
#include "updater/updater.h"

namespace velmora::app {

struct AppConfig {
  shell::PackageInfo package;
  // The first window is the main window: the one the page is shown in, looked up by its label.
  std::vector<shell::WindowConfig> windows;
  shell::SecurityConfig security;
  // Off in builds for distributions: no update request is ever made, no update item or panel
  // is offered, and the updater's settings below are left empty.
  bool self_update = true;
  updater::UpdaterConfig updater;

  const shell::WindowConfig& main_window() const { return windows.front(); }
};

// The configuration this binary was built with.
AppConfig compiled_config();

// Refuses a configuration the program cannot run with: no window, no update endpoint, an
// endpoint whose scheme is not exactly https, or a public key that is not a minisign Ed25519
// key. Without self-update there is nothing of the updater's to check.
Status validate_config(const AppConfig& config);

}  // namespace velmora::app
