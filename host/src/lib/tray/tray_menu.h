// The tray icon's menu, its About metadata, and the two handlers behind it. The platform layer
// opens the same menu on a right click on the widget, the way in on a desktop without a tray
// host. The handlers are plain functions over the shell interface so they run the same under a
// real tray and a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "desktop/autostart.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "update_flow/update_launcher.h"

namespace velmora::tray {

inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kCheckUpdatesId = "check_updates";
inline constexpr std::string_view kStartAtLoginId = "start_at_login";
inline constexpr std::string_view kQuitId = "quit";

// What the handlers act on: the application, its main window (looked up afresh by this label
// on every event), the update tasks and the user's start-at-login entry (none: the menu
// offers no "Start at Login"). App and launcher must outlive the tray, which lives until the
// process ends.
struct TrayActions {
  shell::App& app;
  update::UpdateLauncher& launcher;
  std::string main_window;
  std::optional<desktop::Autostart> start_at_login = std::nullopt;
  std::ostream* log = nullptr;  // where a failed switch is reported; default standard error
};

// The About panel's metadata, from the package's identity.
shell::AboutMetadata about_metadata(const shell::PackageInfo& package);

// The tray icon (square RGBA pixels, `icon_size` on a side, in full colour), its menu items
// top to bottom (with "Start at Login", checked when the widget starts at login, after "Check
// for Updates"), the About metadata, and handlers that run `actions`.
shell::TraySpec make_tray_spec(std::span<const std::uint8_t> icon_rgba, int icon_size,
                               const shell::PackageInfo& package, TrayActions actions);

// A menu item was activated: "show" toggles the widget (chosen on the widget itself, it hides
// it; with no tray icon the user brings it back by starting the program again, which shows
// and focuses the running one), "check_updates" brings it forward and starts a check the user
// sees, "quit" exits with status 0; other ids do nothing.
void on_menu_event(const TrayActions& actions, std::string_view id);

// "Start at Login" was switched to `checked`: writes or removes the autostart entry and
// answers whether the widget now starts at login. A failure is logged and changes nothing.
bool on_toggle_event(const TrayActions& actions, std::string_view id, bool checked);

// Whether a check item is checked now: "Start at Login" reads the autostart entry.
bool check_state(const TrayActions& actions, std::string_view id);

// A left click on the icon (press or release) shows and focuses the widget; every other
// pointer event is ignored.
void on_tray_event(const TrayActions& actions, const shell::TrayEvent& event);

}  // namespace velmora::tray
