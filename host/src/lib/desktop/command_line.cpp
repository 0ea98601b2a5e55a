/*
 * Parses the widget's own arguments and either answers them with an exit status or returns none so
 * that the widget starts. The span overload does the work against the streams and start-at-login
 * callback it is given. The argc/argv overload builds those from standard output, standard error
 * and the compiled-in configuration, then hands over to it. Every argument is validated in one
 * pass before anything is printed or switched. no_display_message stands apart: it turns the
 * display environment variables into the text shown when no X display opens.
 */
#include "desktop/command_line.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace velmora::desktop {

namespace {

// Taken bare or followed by "="; a longer word such as "--start-at-loginx" falls through to the
// unknown-option branch.
constexpr std::string_view kStartAtLogin = "--start-at-login";

std::string help_text(const shell::PackageInfo& package) {
  const std::string program(kProgramName);
  return "Usage: " + program + " [OPTION]\n" + package.product_name + ": " + package.description +
         "\n"
         "\n"
         "  --start-at-login=on|off  start the widget when you log in, or stop doing so\n"
         "  --version                print the version and exit\n"
         "  -h, --help               print this help and exit\n"
         "\n"
         "With no option the widget starts.\n";
}

// Writes the message and a pointer to --help as one string to the error stream, then gives the
// status for a refused command line, 2.
int usage_error(const CommandLineServices& services, const std::string& message) {
  services.err << (std::string(kProgramName) + ": " + message + "\nTry '" +
                   std::string(kProgramName) + " --help' for the options.\n")
               << std::flush;
  return kUsageStatus;
}

}  // namespace

std::optional<int> handle_command_line(std::span<const std::string_view> args,
                                       const shell::PackageInfo& package,
                                       const CommandLineServices& services) {
  if (args.empty()) return std::nullopt;

  // Every argument is checked before any is acted on, so a mistyped one never leaves a
  // half-done change behind. --help wins over --version, which wins over the switch; of
  // several switches the last one counts.
  bool help = false;
  bool version = false;
  std::optional<bool> start_at_login;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.starts_with(kStartAtLogin) &&
               (arg.size() == kStartAtLogin.size() || arg[kStartAtLogin.size()] == '=')) {
      // A bare --start-at-login yields an empty value, which is refused below like any value other
      // than on or off.
      const std::string_view value =
          arg.size() == kStartAtLogin.size() ? "" : arg.substr(kStartAtLogin.size() + 1);
      if (value == "on") {
        start_at_login = true;
      } else if (value == "off") {
        start_at_login = false;
      } else {
        return usage_error(services,
                           "--start-at-login needs the value on or off, as in "
                           "--start-at-login=on");
      }
    } else if (arg.starts_with("-")) {
      return usage_error(services, "unknown option '" + std::string(arg) + "'");
    } else {
      return usage_error(services, "unexpected argument '" + std::string(arg) + "'");
    }
  }

  if (help) {
    services.out << help_text(package) << std::flush;
    return 0;
  }
  if (version) {
    services.out << (package.product_name + " " + package.version + "\n") << std::flush;
    return 0;
  }
  // start_at_login holds a value here. args is not empty, every argument other than --help, -h,
  // --version or a valid switch has already returned, and help or version would have returned
  // above.
  const Status switched = services.set_start_at_login(*start_at_login);
  if (!switched) {
    services.err << (std::string(kProgramName) + ": cannot switch start at login " +
                     (*start_at_login ? "on" : "off") + ": " + switched.error().message + "\n")
                 << std::flush;
    return kFailureStatus;
  }
  services.out << (std::string("Start at Login is ") + (*start_at_login ? "on" : "off") + ".\n")
               << std::flush;
  return 0;
}

std::optional<int> handle_command_line(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Returns before the configuration is loaded, so with no arguments neither the configuration nor
  // the services are built.
  if (args.empty()) return std::nullopt;
  const app::AppConfig config = app::compiled_config();
  const CommandLineServices services{
      .out = std::cout,
      .err = std::cerr,
      .set_start_at_login =
          [&config](bool enabled) {
            // The lambda refers to config by reference and is only called inside the
            // handle_command_line call below, while config is still alive.
            const auto& package = config.package;
            const auto executable = running_executable();
            // Without the executable's path no autostart entry can be made, so the switch fails
            // with this message and exit status 1.
            if (executable.empty()) return Status(make_error("cannot find the running program"));
            return Autostart::for_this_user(make_autostart_entry(package.identifier,
                                                                 package.product_name,
                                                                 package.description, executable))
                .set_enabled(enabled);
          },
  };
  return handle_command_line(args, config.package, services);
}

std::string no_display_message(const char* display, const char* wayland_display) {
  // An empty variable counts as unset, just as a null one does.
  const bool has_display = display != nullptr && display[0] != '\0';
  const bool has_wayland = wayland_display != nullptr && wayland_display[0] != '\0';
  // WAYLAND_DISPLAY set without DISPLAY is the one case that points the user at XWayland;
  // otherwise the message names DISPLAY itself.
  if (!has_display && has_wayland) {
    return "cannot open a display: this Wayland session offers no X display. Velmora Widget "
           "needs XWayland (Wayland's X11 compatibility) to place its window and keep it above "
           "others; install or enable XWayland and start it again.";
  }
  if (!has_display) return "cannot open a display: DISPLAY is not set.";
  return "cannot open the X display " + std::string(display) + ".";
}

}  // namespace velmora::desktop
