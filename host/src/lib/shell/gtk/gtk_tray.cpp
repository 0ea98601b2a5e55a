#include "shell/gtk/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <iostream>

namespace velmora::shell::gtk {

namespace {

constexpr int kTrayIconSize = 64;
constexpr int kAboutLogoSize = 128;

// The indicator takes its image from a file; a small copy of the window icon is written to
// the user's runtime directory (falling back to the cache directory).
Result<std::string> write_tray_icon(const TraySpec& tray_spec, const std::string& package_name) {
  if (tray_spec.icon_rgba.size() !=
          static_cast<std::size_t>(tray_spec.icon_size) * tray_spec.icon_size * 4 ||
      tray_spec.icon_size <= 0) {
    return make_error("the tray icon image is missing");
  }
  GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_data(
      tray_spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, tray_spec.icon_size,
      tray_spec.icon_size, tray_spec.icon_size * 4, nullptr, nullptr));
  GObjectPtr<GdkPixbuf> small(
      gdk_pixbuf_scale_simple(full.get(), kTrayIconSize, kTrayIconSize, GDK_INTERP_BILINEAR));
  GCharPtr dir(g_build_filename(g_get_user_runtime_dir(), package_name.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    dir.reset(g_build_filename(g_get_user_cache_dir(), package_name.c_str(), nullptr));
    g_mkdir_with_parents(dir.get(), 0700);
  }
  const std::string file = package_name + "-tray.png";
  GCharPtr path(g_build_filename(dir.get(), file.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save(small.get(), path.get(), "png", &raw_error, nullptr)) {
    GErrorPtr error(raw_error);
    return make_error(std::string("cannot write the tray icon: ") + error->message);
  }
  return std::string(path.get());
}

// Panels draw a symbolic icon in their own colours. An installed program has one in the icon
// theme, named after the program (the application id) with "-symbolic"; a program run from
// its build directory falls back to a small copy of the full-colour window icon.
Result<std::string> tray_icon_name(const TraySpec& tray_spec, const std::string& package_name) {
  const char* program = g_get_prgname();
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (program && theme) {
    const std::string symbolic = std::string(program) + "-symbolic";
    if (gtk_icon_theme_has_icon(theme, symbolic.c_str())) return symbolic;
  }
  return write_tray_icon(tray_spec, package_name);
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec tray_spec,
                                                 const std::string& package_name) {
  auto tray = std::make_unique<GtkTray>(std::move(tray_spec));
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->tray_.items) {
    GtkWidget* widget = item.kind == TrayItemKind::Separator ? gtk_separator_menu_item_new()
                        : item.kind == TrayItemKind::Check
                            ? gtk_check_menu_item_new_with_label(item.text.c_str())
                            : gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return make_error("cannot create the tray menu item `" + item.text + "`");
    if (item.kind == TrayItemKind::Check) {
      auto binding =
          std::make_unique<ItemBinding>(ItemBinding{tray.get(), item.id, widget, 0, nullptr});
      tray->bind_check_item(*binding, item);
      tray->bindings_.push_back(std::move(binding));
    } else if (item.kind == TrayItemKind::Plain) {
      auto binding =
          std::make_unique<ItemBinding>(ItemBinding{tray.get(), item.id, nullptr, 0, nullptr});
      g_signal_connect(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* bound = static_cast<ItemBinding*>(data);
            // No exception may cross into GTK; a failed menu action is dropped
            // like a failed window request, with a line on standard error.
            try {
              if (bound->tray->tray_.on_menu) bound->tray->tray_.on_menu(bound->id);
            } catch (const std::exception& error) {
              std::cerr << "[velmora-widget] tray menu handler failed: " << error.what() << "\n";
            } catch (...) {
              std::cerr << "[velmora-widget] tray menu handler failed\n";
            }
          }),
          binding.get());
      tray->bindings_.push_back(std::move(binding));
    } else if (item.kind == TrayItemKind::About) {
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         try {
                           static_cast<GtkTray*>(data)->show_about();
                         } catch (...) {
                           std::cerr << "[velmora-widget] the About panel failed\n";
                         }
                       }),
                       tray.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  // The same menu opens on the widget itself, so a desktop with no tray host, or an icon
  // that cannot be made, still reaches every item: a missing icon is reported, not fatal.
  if (Status shown = tray->show_icon(package_name); !shown) {
    std::cerr << "[velmora-widget] no tray icon: " << shown.error().message
              << "; the menu opens with a right click on the widget\n";
  }
  return tray;
}

Status GtkTray::show_icon(const std::string& package_name) {
  const auto icon = tray_icon_name(tray_, package_name);
  if (!icon) return icon.error();
  // An icon name from the theme, or an absolute path to the written copy.
  AppIndicator* indicator = app_indicator_new(package_name.c_str(), icon->c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return make_error("cannot create the tray icon");
  indicator_.reset(G_OBJECT(indicator));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  // The indicator protocol hands every click to the menu it shows; no click reaches the
  // program, so the tray-event handler has nothing to receive here.
  return Status::success();
}

void GtkTray::popup(GtkWidget* view, GdkEvent* trigger, bool at_pointer) {
  auto* menu = GTK_MENU(menu_);
  // One menu, exported to the tray and popped up here: items, order, handlers and check
  // states cannot differ between the two.
  if (at_pointer && trigger != nullptr) {
    gtk_menu_popup_at_pointer(menu, trigger);
    return;
  }
  // From the keyboard: the menu's top left corner at the card's centre (GTK moves it in
  // where that would leave the screen).
  gtk_menu_popup_at_widget(menu, view, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, trigger);
}

GtkTray::~GtkTray() {
  for (auto& binding : bindings_) {
    if (binding->monitor) {
      g_signal_handlers_disconnect_by_data(binding->monitor.get(), binding.get());
      g_file_monitor_cancel(binding->monitor.get());
    }
    if (binding->widget) g_signal_handlers_disconnect_by_data(binding->widget, binding.get());
  }
  if (menu_) g_object_unref(menu_);
}

void GtkTray::show_checked(ItemBinding& binding, bool checked) {
  auto* item = GTK_CHECK_MENU_ITEM(binding.widget);
  if (static_cast<bool>(gtk_check_menu_item_get_active(item)) == checked) return;
  g_signal_handler_block(item, binding.toggled_handler);
  gtk_check_menu_item_set_active(item, checked);
  g_signal_handler_unblock(item, binding.toggled_handler);
}

void GtkTray::bind_check_item(ItemBinding& binding, const TrayMenuItem& item) {
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(binding.widget), item.checked);
  binding.toggled_handler = g_signal_connect(
      binding.widget, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* widget, gpointer data) {
        auto* bound = static_cast<ItemBinding*>(data);
        const bool wanted = gtk_check_menu_item_get_active(widget);
        bool now = !wanted;
        try {
          if (bound->tray->tray_.on_toggle) now = bound->tray->tray_.on_toggle(bound->id, wanted);
        } catch (const std::exception& error) {
          std::cerr << "[velmora-widget] tray menu handler failed: " << error.what() << "\n";
        } catch (...) {
          std::cerr << "[velmora-widget] tray menu handler failed\n";
        }
        // The item shows what is true afterwards: after a failed switch, the old state.
        show_checked(*bound, now);
      }),
      &binding);
  if (item.state_file.empty()) return;
  // Another program (or the command line's --start-at-login) may change the file; the item
  // follows. A missing file or folder is watched as well: GLib notices when it appears.
  GObjectPtr<GFile> file(g_file_new_for_path(item.state_file.c_str()));
  GFileMonitor* monitor =
      g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (!monitor) {
    std::cerr << "[velmora-widget] cannot watch " << item.state_file << "\n";
    return;
  }
  binding.monitor.reset(monitor);
  g_signal_connect(monitor, "changed",
                   G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
                     auto* bound = static_cast<ItemBinding*>(data);
                     try {
                       if (bound->tray->tray_.check_state) {
                         show_checked(*bound, bound->tray->tray_.check_state(bound->id));
                       }
                     } catch (...) {
                       std::cerr << "[velmora-widget] reading the menu item's state failed\n";
                     }
                   }),
                   &binding);
}

void GtkTray::show_about() {
  const auto& about = tray_.about;
  std::vector<const char*> authors;
  for (const auto& author : about.authors) authors.push_back(author.c_str());
  authors.push_back(nullptr);
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about_dialog = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about_dialog, about.name.c_str());
  gtk_about_dialog_set_version(about_dialog, about.version.c_str());
  gtk_about_dialog_set_authors(about_dialog, authors.data());
  gtk_about_dialog_set_comments(about_dialog, about.comments.c_str());
  gtk_about_dialog_set_copyright(about_dialog, about.copyright.c_str());
  gtk_about_dialog_set_website(about_dialog, about.website.c_str());
  gtk_about_dialog_set_website_label(about_dialog, about.website_label.c_str());
  // The program's own icon as the logo; without one the dialog shows a missing-image sign.
  const int size = tray_.icon_size;
  if (size > 0 && tray_.icon_rgba.size() == static_cast<std::size_t>(size) * size * 4) {
    GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_data(tray_.icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                        TRUE, 8, size, size, size * 4, nullptr,
                                                        nullptr));
    GObjectPtr<GdkPixbuf> logo(
        gdk_pixbuf_scale_simple(full.get(), kAboutLogoSize, kAboutLogoSize, GDK_INTERP_BILINEAR));
    if (logo) gtk_about_dialog_set_logo(about_dialog, logo.get());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace velmora::shell::gtk
