#include "tray/tray_menu.h"

#include <utility>

namespace velmora::tray {
namespace {

// Window requests made here are fire-and-forget: a failure is dropped so that the next
// request is still made.
void show_and_focus(shell::Window& window) {
  (void)window.show();
  (void)window.focus();
}

}  // namespace

shell::AboutMetadata about_metadata(std::string version) {
  shell::AboutMetadata about;
  about.name = "Velmora Widget";
  about.version = std::move(version);
  about.authors = {"Velmora Labs"};
  about.comments = "A minimal desktop velmora widget.";
  about.copyright = "Copyright \u00a9 2026 Velmora Labs";
  about.website = "https://velmora.app/widget";
  about.website_label = "velmora.app";
  return about;
}

shell::TraySpec make_tray_spec(std::span<const std::uint8_t> icon_rgba, int icon_size,
                               std::string version, shell::App& app,
                               update::UpdateLauncher& launcher) {
  shell::TraySpec tray_spec;
  tray_spec.icon_rgba = icon_rgba;
  tray_spec.icon_size = icon_size;
  tray_spec.items = {
      {shell::TrayItemKind::Plain, std::string(kShowId), "Show/Hide Widget"},
      {shell::TrayItemKind::About, "", "About Velmora Widget"},
      {shell::TrayItemKind::Plain, std::string(kCheckUpdatesId), "Check for Updates"},
      {shell::TrayItemKind::Separator, "", ""},
      {shell::TrayItemKind::Plain, std::string(kQuitId), "Quit"},
  };
  tray_spec.about = about_metadata(std::move(version));
  // The handlers are called from the platform's C callbacks, which no exception may cross; a
  // failed menu action is dropped like a failed window request.
  tray_spec.on_menu = [&app, &launcher](std::string_view id) {
    try {
      on_menu_event(app, launcher, id);
    } catch (...) {
    }
  };
  tray_spec.on_tray = [&app](const shell::TrayEvent& event) {
    try {
      on_tray_event(app, event);
    } catch (...) {
    }
  };
  return tray_spec;
}

void on_menu_event(shell::App& app, update::UpdateLauncher& launcher, std::string_view id) {
  if (id == kShowId) {
    shell::Window* window = app.window(kMainWindow);
    if (window == nullptr) return;
    const Result<bool> visible = window->is_visible();
    // A visibility that cannot be read counts as hidden: showing is the safer guess.
    if (visible.ok() && *visible) {
      (void)window->hide();
    } else {
      show_and_focus(*window);
    }
  } else if (id == kCheckUpdatesId) {
    if (shell::Window* window = app.window(kMainWindow)) show_and_focus(*window);
    // The check runs whether or not there is a window: its result is cached for the page.
    launcher.check_for_updates(false);
  } else if (id == kQuitId) {
    app.exit(0);
  }
}

void on_tray_event(shell::App& app, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEventKind::Click || event.button != shell::MouseButton::Left) {
    return;
  }
  if (shell::Window* window = app.window(kMainWindow)) show_and_focus(*window);
}

}  // namespace velmora::tray
