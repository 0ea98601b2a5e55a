// A GTK window holding one web view: the platform side of shell::Window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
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
  Result<double> text_scale() override;
  Status set_always_on_top(bool on_top) override;
  Status start_drag() override;
  Status request_close() override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Status set_visible_on_all_workspaces(bool visible) override;
  Status set_outer_position(LogicalPoint position) override;
  Result<LogicalPoint> outer_position() override;
  void on_user_move(std::function<void(LogicalPoint, double)> handler) override;
  Status set_shape_without_compositor(WindowShape shape) override;

  void set_skip_taskbar(bool skip);

  // Opens the program's own menu for a right click on the page (or the Menu key, Shift+F10)
  // outside a text field: at the pointer when `at_pointer`, otherwise on `view` itself.
  // `trigger` is the event that asked for it, when there is one.
  using CardMenu = std::function<void(GtkWidget* view, GdkEvent* trigger, bool at_pointer)>;
  void set_card_menu(CardMenu menu);

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer self);
  static gboolean on_drag_tick(gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  static void on_text_size_changed(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  // A pointer press: the window manager needs its button, position and time to start a move
  // that tracks the pointer.
  struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
    double view_x = 0;  // the press inside the web view, which a move does not change
    double view_y = 0;
  };
  Status gone() const;
  bool button_held(guint button) const;
  LogicalPoint position_now() const;
  void release_button_in_page(const Press& press);
  void apply_shape(int width, int height);

  std::string label_;
  GtkWindow* window_ = nullptr;        // owned by GTK; null once destroyed
  WebKitWebView* web_view_ = nullptr;  // child of window_
  std::function<void()> on_destroyed_;
  CardMenu card_menu_;  // none: a right click outside a text field opens nothing
  bool user_resizable_ = false;
  int requested_width_ = 0;  // application pixels, set by every content-size request
  int requested_height_ = 0;
  // The desktop's text size relative to the usual one; the page is zoomed by it.
  double text_scale_ = 1;
  GtkSettings* text_settings_ = nullptr;
  // The press that a page's drag request follows.
  Press last_press_;
  // A place asked for that the window system has not reported yet: GTK sends a move on its
  // next layout, and the window manager answers later still, so until then the window's
  // reported place is the old one.
  std::optional<LogicalPoint> requested_position_;
  std::int64_t requested_at_ = 0;          // monotonic microseconds
  std::optional<LogicalPoint> hidden_at_;  // where the window was when it was hidden
  // A move begun by start_drag, watched until its button is released.
  std::function<void(LogicalPoint, double)> on_user_move_;
  guint drag_watch_ = 0;
  Press drag_press_;  // the press the move began with
  bool drag_settling_ = false;
  bool drag_release_seen_ = false;  // the web view got the release itself
  LogicalPoint drag_from_;
  // The shape used while no compositor runs, and the one applied now.
  WindowShape shape_;
  GdkScreen* shape_screen_ = nullptr;
  bool shaped_ = false;
  int shaped_width_ = 0;
  int shaped_height_ = 0;
};

}  // namespace velmora::shell::gtk
