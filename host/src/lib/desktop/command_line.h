// The program's own command line, handled before any window-system set-up so that none of it
// needs a display: --version, --help and --start-at-login=on|off each do their work and end
// the process; with no argument the widget starts. Anything else is refused with a message.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "app/config.h"
#include "common/result.h"

namespace velmora::desktop {

// The executable's name in messages.
inline constexpr std::string_view kProgramName = "velmora_widget";

// Exit status of a command line the program does not accept.
inline constexpr int kUsageStatus = 2;
// Exit status when switching start at login failed.
inline constexpr int kFailureStatus = 1;

struct CommandLineServices {
  std::ostream& out;
  std::ostream& err;
  // Switches start at login on or off.
  std::function<Status(bool enabled)> set_start_at_login;
};

// `args` are the arguments after the program's name. Returns the exit status when the command
// line was handled here, none when the widget is to start.
std::optional<int> handle_command_line(std::span<const std::string_view> args,
                                       const shell::PackageInfo& package,
                                       const CommandLineServices& services);

// The same for main()'s arguments, with the compiled-in configuration, standard output and
// error, and this user's autostart entry for the running executable.
std::optional<int> handle_command_line(int argc, char** argv);

// What to tell the user when no display could be opened, from the values of DISPLAY and
// WAYLAND_DISPLAY (null when unset): a Wayland session without an X display lacks XWayland,
// which the widget needs.
std::string no_display_message(const char* display, const char* wayland_display);

}  // namespace velmora::desktop
