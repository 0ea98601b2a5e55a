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

shell::AboutMetadata about_metadata(const shell::PackageInfo& package) {
  return shell::AboutMetadata{
      .name = package.product_name,
      .version = package.version,
      .authors = package.authors,
      .comments = package.description,
      .copyright = package.copyright,
      .website = package.website,
      .website_label = package.website_label,
  };
}

shell::TraySpec make_tray_spec(std::span<const std::uint8_t> icon_rgba, int icon_size,
                               const shell::PackageInfo& package, TrayActions actions) {
  shell::TraySpec tray_spec;
  tray_spec.icon_rgba = icon_rgba;
  tray_spec.icon_size = icon_size;
  tray_spec.items = {
      {shell::TrayItemKind::Plain, std::string(kShowId), "Show/Hide Widget"},
      {shell::TrayItemKind::About, "", "About " + package.product_name},
      {shell::TrayItemKind::Plain, std::string(kCheckUpdatesId), "Check for Updates"},
      {shell::TrayItemKind::Separator, "", ""},
      {shell::TrayItemKind::Plain, std::string(kQuitId), "Quit"},
  };
  tray_spec.about = about_metadata(package);
  // The platform layer calls these from its own callbacks and catches what they throw.
  tray_spec.on_menu = [actions](std::string_view id) { on_menu_event(actions, id); };
  tray_spec.on_tray = [actions](const shell::TrayEvent& event) { on_tray_event(actions, event); };
  return tray_spec;
}

void on_menu_event(const TrayActions& actions, std::string_view id) {
  if (id == kShowId) {
    shell::Window* window = actions.app.window(actions.main_window);
    if (window == nullptr) return;
    const Result<bool> visible = window->is_visible();
    // A visibility that cannot be read counts as hidden: showing is the safer guess.
    if (visible.ok() && *visible) {
      (void)window->hide();
    } else {
      show_and_focus(*window);
    }
  } else if (id == kCheckUpdatesId) {
    if (shell::Window* window = actions.app.window(actions.main_window)) show_and_focus(*window);
    // The check runs whether or not there is a window: its result is cached for the page.
    actions.launcher.check_for_updates(false);
  } else if (id == kQuitId) {
    actions.app.exit(0);
  }
}

void on_tray_event(const TrayActions& actions, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEventKind::Click || event.button != shell::MouseButton::Left) {
    return;
  }
  if (shell::Window* window = actions.app.window(actions.main_window)) show_and_focus(*window);
}

}  // namespace velmora::tray
