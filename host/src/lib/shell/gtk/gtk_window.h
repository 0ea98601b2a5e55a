// A GTK window holding one web view: the platform side of shell::Window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/settings.h"
#include "shell/shell.h"

namespace velmora::shell::gtk {

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(const WindowConfig& config, WebKitWebContext* context,
                 WebKitUserContentManager* content_manager, std::function<void()> on_destroyed);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* web_view() const { return web_view_; }
  bool alive() const { return window_ != nullptr; }
  void set_icon(GdkPixbuf* icon);

  Status set_content_size(LogicalSize size) override;
  Result<double> outer_width_physical() override;
  Result<double> scale_factor() override;
  Status set_always_on_top(bool on_top) override;
  Status start_drag() override;
  Status request_close() override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Status set_visible_on_all_workspaces(bool visible) override;
  Status set_outer_position(LogicalPoint position) override;

  void set_skip_taskbar(bool skip);

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  Status gone() const;

  std::string label_;
  GtkWindow* window_ = nullptr;        // owned by GTK; null once destroyed
  WebKitWebView* web_view_ = nullptr;  // child of window_
  std::function<void()> on_destroyed_;
  bool user_resizable_ = false;
  int requested_width_ = 0;  // application pixels, set by every content-size request
  // The press that a page's drag request follows: the window manager needs its button,
  // position and time to start a move that tracks the pointer.
  struct {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace velmora::shell::gtk
