// What the program hands the platform layer to build and run the application: its identity,
// the windows to create, the capabilities, the page's files, the window icon, the setup hook
// and the page-command handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"
#include "shell/page_router.h"
#include "shell/settings.h"
#include "shell/shell.h"

namespace velmora::shell {

struct AppDefinition {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  ResourceLookup resources;
  std::span<const std::uint8_t> icon_rgba;  // icon_size x icon_size, straight RGBA
  int icon_size = 0;
  // The executable started again by a relaunch.
  std::filesystem::path executable_path;
  // Runs once on the UI thread after the configured windows exist; an error is fatal.
  std::function<Status(App&)> setup;
  // The program's own commands; nothing for a name it does not know.
  CommandHandler command_handler;
};

// Builds the application, runs the event loop and returns the exit status once it ends. A
// relaunch request does not return: the executable replaces this process.
int run_application(const AppDefinition& definition);

}  // namespace velmora::shell
