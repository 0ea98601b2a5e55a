#include "shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>

namespace velmora::shell::gtk {

namespace {

int to_pixels(double logical) {
  // GTK sizes are whole application pixels; a negative size has no meaning to it.
  return logical <= 0 ? 0 : static_cast<int>(std::lround(logical));
}

}  // namespace

GtkShellWindow::GtkShellWindow(const WindowConfig& config, WebKitWebContext* context,
                               WebKitUserContentManager* content_manager,
                               std::function<void()> on_destroyed)
    : label_(config.label), on_destroyed_(std::move(on_destroyed)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  // GTK sizes a non-resizable window from its content's natural size and ignores requests to
  // change it, so the window stays resizable for GTK and a user-facing "not resizable" is
  // made with size hints whose minimum and maximum are the size the host chose.
  gtk_window_set_resizable(window_, TRUE);
  user_resizable_ = config.resizable;
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_keep_below(window_, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, config.focusable);
  gtk_window_set_focus_on_map(window_, config.focus);
  gtk_window_set_deletable(window_, config.closable);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config.visible_on_all_workspaces) gtk_window_stick(window_);

  if (config.transparent) {
    // A see-through window needs a visual with an alpha channel; the web view then paints
    // only the card and the desktop shows around it.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    // Nothing else paints the window's own background: clear it to fully transparent each
    // frame, or the corners keep stale pixels and earlier frames show through the card.
    g_signal_connect(window_, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_save(cr);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     nullptr);
  }

  // An incognito web view writes nothing of the page's storage to disk.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content_manager, "is-ephemeral",
                                           static_cast<gboolean>(config.incognito), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  // A widget needs none of a browser's extras; each costs memory or CPU while idle.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  const auto& bg = config.background_color;
  const GdkRGBA background{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
  webkit_web_view_set_background_color(web_view_, &background);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  (void)set_content_size({config.width, config.height});
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(web_view_, this);
  }
}

void GtkShellWindow::set_icon(GdkPixbuf* icon) {
  if (window_ && icon) gtk_window_set_icon(window_, icon);
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    window->last_press_ = {event->button, static_cast<gint>(event->x_root),
                           static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page still receives the press
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->window_ = nullptr;
  window->web_view_ = nullptr;
  if (window->on_destroyed_) window->on_destroyed_();
}

Status GtkShellWindow::gone() const { return make_error("the window `" + label_ + "` is closed"); }

Status GtkShellWindow::set_content_size(LogicalSize size) {
  if (!window_) return gone();
  // X11 has no empty windows: the smallest size is one pixel each way.
  const int width = std::max(to_pixels(size.width), 1);
  const int height = std::max(to_pixels(size.height), 1);
  if (!user_resizable_) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        window_, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, width, height);
  requested_width_ = width;
  return Status::success();
}

Result<double> GtkShellWindow::outer_width_physical() {
  if (!window_) return gone().error();
  // The window system applies a resize asynchronously, so right after a resize the frame
  // still has its old width; the width last asked for is the one the window is taking. The
  // window has no frame, so its outer and content widths are the same.
  // The constructor sets the first size, so there always is one.
  const int width = requested_width_;
  return static_cast<double>(width) * gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

Result<double> GtkShellWindow::scale_factor() {
  if (!window_) return gone().error();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Status GtkShellWindow::set_always_on_top(bool on_top) {
  if (!window_) return gone();
  gtk_window_set_keep_above(window_, on_top);
  return Status::success();
}

Status GtkShellWindow::start_drag() {
  if (!window_) return gone();
  if (last_press_.button == 0) return make_error("no pointer press to start a drag from");
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
  return Status::success();
}

Status GtkShellWindow::request_close() {
  if (!window_) return gone();
  // Posted so that the reply to the page goes out before the window and its page are gone.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* window = static_cast<GtkShellWindow*>(data);
        if (window->window_) gtk_window_close(window->window_);
        return G_SOURCE_REMOVE;
      },
      this);
  return Status::success();
}

Status GtkShellWindow::show() {
  if (!window_) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return Status::success();
}

Status GtkShellWindow::hide() {
  if (!window_) return gone();
  gtk_widget_hide(GTK_WIDGET(window_));
  return Status::success();
}

Status GtkShellWindow::focus() {
  if (!window_) return gone();
  gtk_window_present(window_);
  return Status::success();
}

Result<bool> GtkShellWindow::is_visible() {
  if (!window_) return gone().error();
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Status GtkShellWindow::set_visible_on_all_workspaces(bool visible) {
  if (!window_) return gone();
  if (visible) {
    gtk_window_stick(window_);
  } else {
    gtk_window_unstick(window_);
  }
  return Status::success();
}

Status GtkShellWindow::set_outer_position(LogicalPoint position) {
  if (!window_) return gone();
  gtk_window_move(window_, static_cast<gint>(std::lround(position.x)),
                  static_cast<gint>(std::lround(position.y)));
  return Status::success();
}

void GtkShellWindow::set_skip_taskbar(bool skip) {
  if (!window_) return;
  gtk_window_set_skip_taskbar_hint(window_, skip);
  gtk_window_set_skip_pager_hint(window_, skip);
}

}  // namespace velmora::shell::gtk
