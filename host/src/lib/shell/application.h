// What the program hands the platform layer to build and run the application: its identity,
// the windows to create, the capabilities, the page's files, the window icon, the setup hook
// and the page-command handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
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
  // The command a relaunch runs in place of this process, asked once the loop has ended.
  // Unset or empty: the executable alone.
  std::function<std::vector<std::string>()> relaunch_command;
  // Runs once on the UI thread after the configured windows exist; an error is fatal.
  std::function<Status(App&)> setup;
  // The program's own commands; nothing for a name it does not know.
  CommandHandler command_handler;

  // Another start of the program in this user session handed over to this one (which then
  // shows and focuses its widget); the other start ends without a window of its own.
  std::function<void(App&)> on_second_start;
  // Without a session bus no other start can be asked: true when this process is the only
  // widget of the user and may run, false when another one already runs. Unset: it runs.
  std::function<bool()> claim_instance_without_bus;
  // The line written when no display can be opened.
  std::function<std::string()> no_display_message;
  // A page's web process ended unexpectedly for `reason` ("crashed", ...): writes its log
  // line and answers how long to wait before loading the page again. Unset: at once.
  std::function<std::chrono::milliseconds(std::string_view reason)> on_page_ended;
};

// Builds the application, runs the event loop and returns the exit status once it ends. The
// application's id (`package.identifier`) makes it the one instance of the user's session: a
// start while another one runs hands over to it and returns 0 at once. A relaunch request
// does not return: the executable replaces this process, which gives up the id first.
int run_application(const AppDefinition& definition);

}  // namespace velmora::shell
