// The GTK application: windows created from the configuration, the private scheme serving
// the assets, the page bridge, event broadcast, the tray and the run loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_restart_watch.h"
#include "shell/page_router.h"

namespace velmora::shell::gtk {

// Declared only here because the class holds it through a unique_ptr, so the destructor below has
// to be defined where GtkTray is a complete type.
class GtkTray;

class GtkShellApp final : public App {
 public:
  // The definition is held by reference and not copied, so it must outlive this object.
  explicit GtkShellApp(const AppDefinition& definition);
  ~GtkShellApp() override;
  GtkShellApp(const GtkShellApp&) = delete;
  GtkShellApp& operator=(const GtkShellApp&) = delete;

  Window* window(std::string_view label) override;
  std::vector<Monitor> monitors() override;
  void on_monitors_changed(std::function<void()> handler) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int status) override;
  void restart() override;
  Status create_tray(TraySpec tray_spec) override;
  Status set_accessory_activation_policy() override;

  void create_windows();
  bool restart_requested() const { return restart_requested_; }
  int exit_status() const { return exit_status_; }

 private:
  // GLib's C callbacks pass the instance through their gpointer user data; these static functions
  // cast it back to the app.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  GtkShellWindow* window_for(WebKitUserContentManager* manager);
  void window_destroyed();
  void quit_loop();
  static void on_monitor_added_or_removed(GdkDisplay*, GdkMonitor*, gpointer self);
  static void on_monitors_moved(GdkScreen*, gpointer self);
  void monitors_changed_soon();

  // A reference: the AppDefinition passed to the constructor has to stay alive as long as the app.
  const AppDefinition& definition_;
  PageRouter router_;
  GObjectPtr<WebKitWebContext> context_;
  // One entry per window, keeping the window's content manager together with the window and its
  // restart watch.
  struct Page {
    GObjectPtr<WebKitUserContentManager> content_manager;
    std::unique_ptr<GtkShellWindow> window;
    std::unique_ptr<PageRestartWatch> restart_watch;
  };
  // The pages are stored by value, but each window and watch sits behind a unique_ptr, so their
  // addresses stay fixed when the vector grows.
  std::vector<Page> pages_;
  GObjectPtr<GdkPixbuf> window_icon_;
  std::unique_ptr<GtkTray> tray_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> quitting_{false};
  std::function<void()> on_monitors_changed_;
  // GLib never hands out 0 as a source id, so 0 means no idle call is pending.
  guint monitors_idle_ = 0;  // one call of the handler for a burst of monitor changes
};

}  // namespace velmora::shell::gtk
