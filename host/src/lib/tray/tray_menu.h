// The tray icon's menu, its About metadata, and the two handlers behind it. The handlers are
// plain functions over the shell interface so they run the same under a real tray and a fake.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "update_flow/update_launcher.h"

namespace velmora::tray {

inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kCheckUpdatesId = "check_updates";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kMainWindow = "main";

// The About panel's metadata for this version of the program.
shell::AboutMetadata about_metadata(std::string version);

// The tray icon (square RGBA pixels, `icon_size` on a side, in full colour), its five menu
// items top to bottom, the About metadata, and handlers that act on `app` and start update
// checks through `launcher`. Both must outlive the tray, which lives until the process ends.
shell::TraySpec make_tray_spec(std::span<const std::uint8_t> icon_rgba, int icon_size,
                               std::string version, shell::App& app,
                               update::UpdateLauncher& launcher);

// A menu item was activated: "show" toggles the widget, "check_updates" brings it forward
// and starts a check the user sees, "quit" exits with status 0; other ids do nothing.
void on_menu_event(shell::App& app, update::UpdateLauncher& launcher, std::string_view id);

// A left click on the icon (press or release) shows and focuses the widget; every other
// pointer event is ignored.
void on_tray_event(shell::App& app, const shell::TrayEvent& event);

}  // namespace velmora::tray
