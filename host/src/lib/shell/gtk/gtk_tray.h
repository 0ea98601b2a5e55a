// The tray icon (an Ayatana application indicator) with its menu and the About dialog. The
// same menu also opens on the widget's window (a right click, the Menu key), which is the way
// to it on a desktop that shows no tray icons.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/gtk/glib_handles.h"
#include "shell/shell.h"

namespace velmora::shell::gtk {

class GtkTray {
 public:
  // `package_name` identifies the indicator and names the program's folder in the user's
  // runtime directory, where the icon's image is written. An icon that cannot be made is
  // reported on standard error; the menu is still built, for popup().
  static Result<std::unique_ptr<GtkTray>> create(TraySpec tray_spec,
                                                 const std::string& package_name);
  explicit GtkTray(TraySpec tray_spec) : tray_(std::move(tray_spec)) {}
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // Opens the tray's menu on `view`: at the pointer of `trigger` (a button press) when
  // `at_pointer`, otherwise with its corner at the view's centre.
  void popup(GtkWidget* view, GdkEvent* trigger, bool at_pointer);

 private:
  Status show_icon(const std::string& package_name);
  void show_about();

  struct ItemBinding {
    GtkTray* tray;
    std::string id;
    GtkWidget* widget = nullptr;       // check items: the item, owned by the menu
    gulong toggled_handler = 0;        // check items
    GObjectPtr<GFileMonitor> monitor;  // check items that follow a file
  };
  void bind_check_item(ItemBinding& binding, const TrayMenuItem& item);
  // Shows `checked` without reporting it as the user's switch.
  static void show_checked(ItemBinding& binding, bool checked);

  TraySpec tray_;
  GtkWidget* menu_ = nullptr;  // owned through a ref taken at creation
  GObjectPtr<GObject> indicator_;
  std::vector<std::unique_ptr<ItemBinding>> bindings_;
};

}  // namespace velmora::shell::gtk
