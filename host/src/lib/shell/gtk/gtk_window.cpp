#include "shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "shell/gtk/card_menu_choice.h"

namespace velmora::shell::gtk {

namespace {

// The desktop's text size relative to the usual one: GTK's font resolution (from the
// desktop's settings daemon, which folds GNOME's text-scaling-factor into it, or from the X
// resource Xft.dpi) over the usual 96 dots per inch. Kept within sizes a card can be shown at.
double desktop_text_scale(GtkSettings* settings) {
  gint dpi = 0;  // 1024ths of a dot per inch; 0 or less: not set
  if (settings) g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  if (dpi <= 0) return 1;
  const double scale = dpi / (96.0 * 1024.0);
  // The usual size within rounding, so that a desktop at 96 dpi draws the page pixel for pixel.
  if (std::abs(scale - 1) < 0.01) return 1;
  return std::clamp(scale, 0.75, 3.0);
}

int to_pixels(double logical) {
  // GTK sizes are whole application pixels; a negative size has no meaning to it.
  return logical <= 0 ? 0 : static_cast<int>(std::lround(logical));
}

// How long a place asked for is trusted over the one the window system reports, when the
// window manager never confirms it (it may keep a window from going where it was sent).
constexpr std::int64_t kRequestedPlaceTrustUs = 1'000'000;
// How often a window-manager move is checked for its end (the pointer button's release).
constexpr guint kDragTickMs = 150;

// The pointer of the seat `widget` is on; null without one.
GdkDevice* pointer_of(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The modifier bit that says pointer button `button` (1 to 5) is down.
GdkModifierType button_mask(guint button) {
  return static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (button - 1));
}

struct RegionDestroy {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

// What a right click in the page may offer: the editing actions of a text field. Navigation
// (back, forward, stop, reload) would leave or rerun the widget's own page.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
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

  // The page follows the desktop's text size: drawn larger as a whole (its layout and its
  // text alike), with the window sized to match through text_scale.
  text_settings_ = gtk_settings_get_default();
  text_scale_ = desktop_text_scale(text_settings_);
  webkit_web_view_set_zoom_level(web_view_, text_scale_);
  if (text_settings_) {
    g_signal_connect(text_settings_, "notify::gtk-xft-dpi", G_CALLBACK(on_text_size_changed), this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  (void)set_content_size({std::ceil(config.width * text_scale_ - 1e-9),
                          std::ceil(config.height * text_scale_ - 1e-9)});
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

GtkShellWindow::~GtkShellWindow() {
  if (drag_watch_ != 0) g_source_remove(drag_watch_);
  if (text_settings_) g_signal_handlers_disconnect_by_data(text_settings_, this);
  if (shape_screen_) g_signal_handlers_disconnect_by_data(shape_screen_, this);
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
    window->last_press_ = {event->button,
                           static_cast<gint>(event->x_root),
                           static_cast<gint>(event->y_root),
                           event->time,
                           event->x,
                           event->y};
  }
  return FALSE;  // the page still receives the press
}

gboolean GtkShellWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // A drag request that arrives after its button went up must not start a move: the window
  // would follow the pointer with no button held.
  if (event->button == window->last_press_.button) window->last_press_ = {};
  if (window->drag_watch_ != 0 && event->button == window->drag_press_.button) {
    window->drag_release_seen_ = true;
  }
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const auto& requested = window->requested_position_;
  if (requested && std::lround(requested->x) == event->x && std::lround(requested->y) == event->y) {
    window->requested_position_.reset();
  }
  return FALSE;
}

gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                                         WebKitHitTestResult* hit, gpointer self) {
  // TRUE: the web view shows no menu of its own. A text field keeps its menu with its editing
  // items alone; anywhere else the program's own menu opens instead, and the web view's
  // navigation items (back, forward, reload) never show.
  try {
    auto* window = static_cast<GtkShellWindow*>(self);
    const bool in_text_field = webkit_hit_test_result_context_is_editable(hit);
    if (in_text_field) {
      std::vector<WebKitContextMenuItem*> unwanted;
      for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        if (webkit_context_menu_item_is_separator(item) ||
            !is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
          unwanted.push_back(item);
        }
      }
      for (WebKitContextMenuItem* item : unwanted) webkit_context_menu_remove(menu, item);
    }
    // A pointer button brings a button press; the keyboard a key press or no event at all.
    const bool by_pointer = event != nullptr && event->type == GDK_BUTTON_PRESS;
    const CardMenuChoice choice = choose_card_menu(
        in_text_field, webkit_context_menu_get_n_items(menu), static_cast<bool>(window->card_menu_),
        by_pointer ? MenuTrigger::Pointer : MenuTrigger::Keyboard);
    switch (choice) {
      case CardMenuChoice::EditingItems:
        return FALSE;
      case CardMenuChoice::ProgramAtPointer:
      case CardMenuChoice::ProgramAtCard:
        if (window->web_view_) {
          window->card_menu_(GTK_WIDGET(window->web_view_), event,
                             choice == CardMenuChoice::ProgramAtPointer);
        }
        return TRUE;
      case CardMenuChoice::Nothing:
        return TRUE;
    }
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] the card's menu failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "[velmora-widget] the card's menu failed\n";
  }
  return TRUE;  // a menu that could not be decided on or trimmed is not shown
}

void GtkShellWindow::set_card_menu(CardMenu menu) { card_menu_ = std::move(menu); }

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
  requested_height_ = height;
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

Result<double> GtkShellWindow::text_scale() {
  if (!window_) return gone().error();
  return text_scale_;
}

void GtkShellWindow::on_text_size_changed(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  try {
    if (!window->window_ || !window->web_view_) return;
    const double old_scale = window->text_scale_;
    const double scale = desktop_text_scale(window->text_settings_);
    if (scale == old_scale) return;
    window->text_scale_ = scale;
    webkit_web_view_set_zoom_level(window->web_view_, scale);
    // The page keeps its own sizes; the window takes them at the new scale.
    const auto rescale = [&](int pixels) { return std::ceil(pixels / old_scale * scale - 1e-6); };
    (void)window->set_content_size(
        {rescale(window->requested_width_), rescale(window->requested_height_)});
  } catch (...) {
    std::cerr << "[velmora-widget] following the desktop's text size failed\n";
  }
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

bool GtkShellWindow::button_held(guint button) const {
  if (button < 1 || button > 5) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDevice* pointer = pointer_of(GTK_WIDGET(window_));
  if (!gdk_window || !pointer) return false;
  // Asks the X server, so a release that GTK has not dispatched yet counts as released.
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  return (mask & button_mask(button)) != 0;
}

LogicalPoint GtkShellWindow::position_now() const {
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

void GtkShellWindow::release_button_in_page(const Press& press) {
  // The window manager holds the pointer during a move, so the button's release goes to it
  // and never to the web view. The engine would then take the button as still held: the next
  // press on the card counts as a second button of the same gesture, fires no pointerdown,
  // and a second drag does nothing. A release at the spot of the press (the pointer moved
  // with the window) ends the gesture in the page.
  GtkWidget* view = GTK_WIDGET(web_view_);
  GdkWindow* view_window = gtk_widget_get_window(view);
  GdkDevice* pointer = pointer_of(view);
  if (!view_window || !pointer) return;
  // Freeing the event also drops the reference to the window taken here.
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> owned(gdk_event_new(GDK_BUTTON_RELEASE),
                                                             &gdk_event_free);
  GdkEvent* event = owned.get();
  event->button.window = GDK_WINDOW(g_object_ref(view_window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = press.view_x;
  event->button.y = press.view_y;
  gint origin_x = 0;
  gint origin_y = 0;
  gdk_window_get_origin(view_window, &origin_x, &origin_y);
  event->button.x_root = origin_x + press.view_x;
  event->button.y_root = origin_y + press.view_y;
  event->button.button = press.button;
  event->button.state = button_mask(press.button);
  gdk_event_set_device(event, pointer);
  gtk_widget_event(view, event);
}

Status GtkShellWindow::start_drag() {
  if (!window_) return gone();
  if (last_press_.button == 0) return make_error("no pointer press to start a drag from");
  if (!button_held(last_press_.button)) {
    last_press_ = {};
    return make_error("the pointer button was released before the drag began");
  }
  requested_position_.reset();
  drag_from_ = position_now();
  drag_settling_ = false;
  drag_release_seen_ = false;
  drag_press_ = last_press_;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
  if (drag_watch_ == 0) drag_watch_ = g_timeout_add(kDragTickMs, on_drag_tick, this);
  return Status::success();
}

gboolean GtkShellWindow::on_drag_tick(gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  try {
    if (!window->window_) {
      window->drag_watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (window->button_held(window->drag_press_.button)) {
      window->drag_settling_ = false;
      return G_SOURCE_CONTINUE;
    }
    // One more tick after the release lets the window manager finish the move.
    if (!window->drag_settling_) {
      window->drag_settling_ = true;
      return G_SOURCE_CONTINUE;
    }
    window->drag_watch_ = 0;
    window->last_press_ = {};
    if (!window->drag_release_seen_) {
      window->release_button_in_page(window->drag_press_);
    }
    const LogicalPoint now = window->position_now();
    if ((now.x != window->drag_from_.x || now.y != window->drag_from_.y) && window->on_user_move_) {
      window->on_user_move_(now, static_cast<double>(window->requested_width_));
    }
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] after a window move: " << error.what() << "\n";
    window->drag_watch_ = 0;
  } catch (...) {
    std::cerr << "[velmora-widget] after a window move: unknown failure\n";
    window->drag_watch_ = 0;
  }
  return G_SOURCE_REMOVE;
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
  // GTK forgets a window's place when it is hidden, and the window manager would then place
  // it anew; it comes back where it was.
  if (hidden_at_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
    gtk_window_move(window_, static_cast<gint>(hidden_at_->x), static_cast<gint>(hidden_at_->y));
  }
  hidden_at_.reset();
  gtk_widget_show(GTK_WIDGET(window_));
  return Status::success();
}

Status GtkShellWindow::hide() {
  if (!window_) return gone();
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    const auto position = outer_position();
    if (position) hidden_at_ = *position;
  }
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
  const auto x = static_cast<gint>(std::lround(position.x));
  const auto y = static_cast<gint>(std::lround(position.y));
  gtk_window_move(window_, x, y);
  requested_position_ = LogicalPoint{static_cast<double>(x), static_cast<double>(y)};
  requested_at_ = g_get_monotonic_time();
  return Status::success();
}

Result<LogicalPoint> GtkShellWindow::outer_position() {
  if (!window_) return gone().error();
  if (requested_position_ && g_get_monotonic_time() - requested_at_ < kRequestedPlaceTrustUs) {
    return *requested_position_;
  }
  requested_position_.reset();
  return position_now();
}

void GtkShellWindow::on_user_move(std::function<void(LogicalPoint, double)> handler) {
  on_user_move_ = std::move(handler);
}

Status GtkShellWindow::set_shape_without_compositor(WindowShape shape) {
  if (!window_) return gone();
  const bool first = !shape_;
  shape_ = std::move(shape);
  if (first && shape_) {
    g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    shape_screen_ = gtk_widget_get_screen(GTK_WIDGET(window_));
    g_signal_connect(shape_screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  }
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window_, &width, &height);
  shaped_width_ = -1;  // a new shape function: apply it even at the same size
  apply_shape(width, height);
  return Status::success();
}

void GtkShellWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  static_cast<GtkShellWindow*>(self)->apply_shape(allocation->width, allocation->height);
}

void GtkShellWindow::on_composited_changed(GdkScreen*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!window->window_) return;
  window->shaped_width_ = -1;
  window->apply_shape(gtk_widget_get_allocated_width(GTK_WIDGET(window->window_)),
                      gtk_widget_get_allocated_height(GTK_WIDGET(window->window_)));
}

void GtkShellWindow::apply_shape(int width, int height) {
  if (!window_ || !shape_) return;
  try {
    // With a compositor the see-through margins show the desktop by themselves.
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
    if (composited) {
      if (shaped_) gtk_widget_shape_combine_region(GTK_WIDGET(window_), nullptr);
      shaped_ = false;
      return;
    }
    if (shaped_ && width == shaped_width_ && height == shaped_height_) return;
    // The card's outline is the page's, drawn text_scale_ times larger.
    const double zoom = text_scale_;
    std::vector<PixelRect> rects = shape_(static_cast<int>(std::lround(width / zoom)),
                                          static_cast<int>(std::lround(height / zoom)));
    if (zoom != 1) {
      for (PixelRect& rect : rects) {
        const int left = static_cast<int>(std::floor(rect.x * zoom));
        const int top = static_cast<int>(std::floor(rect.y * zoom));
        rect.width = static_cast<int>(std::ceil((rect.x + rect.width) * zoom)) - left;
        rect.height = static_cast<int>(std::ceil((rect.y + rect.height) * zoom)) - top;
        rect.x = left;
        rect.y = top;
      }
    }
    if (rects.empty()) {
      // Too small to hold the shape: a window cut to nothing could not be seen or clicked.
      gtk_widget_shape_combine_region(GTK_WIDGET(window_), nullptr);
    } else {
      RegionPtr region(cairo_region_create());
      for (const PixelRect& rect : rects) {
        const cairo_rectangle_int_t r{rect.x, rect.y, rect.width, rect.height};
        cairo_region_union_rectangle(region.get(), &r);
      }
      gtk_widget_shape_combine_region(GTK_WIDGET(window_), region.get());
    }
    shaped_ = true;
    shaped_width_ = width;
    shaped_height_ = height;
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] shaping the window failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "[velmora-widget] shaping the window failed\n";
  }
}

void GtkShellWindow::set_skip_taskbar(bool skip) {
  if (!window_) return;
  gtk_window_set_skip_taskbar_hint(window_, skip);
  gtk_window_set_skip_pager_hint(window_, skip);
}

}  // namespace velmora::shell::gtk
