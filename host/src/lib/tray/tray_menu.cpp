/*
 * Builds the tray's TraySpec from the package identity and TrayActions, and holds the handlers its
 * callbacks call. make_tray_spec fixes the menu order and wraps each handler in a lambda over a
 * copy of actions. The handlers look the main window up by its label on every event, so they skip
 * a window that no longer exists.
 */
#include "tray/tray_menu.h"

#include <iostream>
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

// The package description becomes the panel's comments; the other fields map one to one.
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
  // Returns the item just added so the caller can fill in more fields; the pointer is used before
  // the next push_back could move it.
  auto add = [&tray_spec](shell::TrayItemKind kind, std::string_view id, std::string text) {
    tray_spec.items.push_back({kind, std::string(id), std::move(text), false, {}});
    return &tray_spec.items.back();
  };
  add(shell::TrayItemKind::Plain, kShowId, "Show/Hide Widget");
  add(shell::TrayItemKind::About, "", "About " + package.product_name);
  add(shell::TrayItemKind::Plain, kCheckUpdatesId, "Check for Updates");
  if (actions.start_at_login.has_value()) {
    shell::TrayMenuItem* item = add(shell::TrayItemKind::Check, kStartAtLoginId, "Start at Login");
    // The checked state is read once here; later changes come in through state_file and
    // check_state.
    item->checked = actions.start_at_login->is_enabled();
    item->state_file = actions.start_at_login->user_entry_path();
  }
  add(shell::TrayItemKind::Separator, "", "");
  add(shell::TrayItemKind::Plain, kQuitId, "Quit");
  tray_spec.about = about_metadata(package);
  // The platform layer calls these from its own callbacks and catches what they throw.
  tray_spec.on_menu = [actions](std::string_view id) { on_menu_event(actions, id); };
  tray_spec.on_tray = [actions](const shell::TrayEvent& event) { on_tray_event(actions, event); };
  tray_spec.on_toggle = [actions](std::string_view id, bool checked) {
    return on_toggle_event(actions, id, checked);
  };
  tray_spec.check_state = [actions](std::string_view id) { return check_state(actions, id); };
  return tray_spec;
}

void on_menu_event(const TrayActions& actions, std::string_view id) {
  if (id == kShowId) {
    // The window is looked up on every activation; without one, Show/Hide does nothing.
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

bool on_toggle_event(const TrayActions& actions, std::string_view id, bool checked) {
  // Any other id, or having no autostart entry, answers unchecked without touching anything.
  if (id != kStartAtLoginId || !actions.start_at_login.has_value()) return false;
  const Status switched = actions.start_at_login->set_enabled(checked);
  if (!switched) {
    std::ostream& log = actions.log != nullptr ? *actions.log : std::cerr;
    log << (std::string("[velmora-widget] cannot switch start at login ") +
            (checked ? "on" : "off") + ": " + switched.error().message + "\n")
        << std::flush;
  }
  // The state is read back rather than taken from `checked`, so after a failed switch the menu
  // shows the old state.
  return actions.start_at_login->is_enabled();
}

bool check_state(const TrayActions& actions, std::string_view id) {
  return id == kStartAtLoginId && actions.start_at_login.has_value() &&
         actions.start_at_login->is_enabled();
}

void on_tray_event(const TrayActions& actions, const shell::TrayEvent& event) {
  // The button state is not checked, so both the press and the release of a left click show the
  // window; double clicks and hover events do nothing.
  if (event.kind != shell::TrayEventKind::Click || event.button != shell::MouseButton::Left) {
    return;
  }
  if (shell::Window* window = actions.app.window(actions.main_window)) show_and_focus(*window);
}

}  // namespace velmora::tray
