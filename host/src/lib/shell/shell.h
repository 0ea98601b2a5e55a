// The one interface between the program and its platform layer. Everything outside shell/
// talks to windows, the event loop and the page through it, so it can be tested with fakes
// and a second platform layer can sit beside the GTK one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

// One connected monitor as the window system reports it.
struct Monitor {
  LogicalPoint origin;     // top-left corner in the desktop, logical pixels
  int width_physical = 0;  // pixels
  int height_physical = 0;
  double scale_factor = 1;
  bool primary = false;
};

// A rectangle of whole logical pixels inside a window.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The part of a window `width` x `height` logical pixels that shows: rectangles that do not
// overlap.
using WindowShape = std::function<std::vector<PixelRect>(int width, int height)>;

// A window of the program. Calls are made on the UI thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Status set_content_size(LogicalSize size) = 0;
  virtual Result<double> outer_width_physical() = 0;
  virtual Result<double> scale_factor() = 0;
  // How much larger than at the usual text size the desktop draws text (1 at the usual size):
  // the page is drawn that much larger, so every size the page asks for is multiplied by it.
  virtual Result<double> text_scale() { return 1.0; }
  virtual Status set_always_on_top(bool on_top) = 0;
  // Starts a window-manager move that follows the pointer until the button is released.
  virtual Status start_drag() = 0;
  // Posts the same close request a user's close would raise; it takes effect on a later
  // turn of the event loop.
  virtual Status request_close() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_visible_on_all_workspaces(bool visible) = 0;
  virtual Status set_outer_position(LogicalPoint position) = 0;
  // The outer top-left corner; right after set_outer_position, the place asked for.
  virtual Result<LogicalPoint> outer_position() = 0;
  // `handler` runs on the UI thread when a move begun by start_drag has ended with the
  // window somewhere else, with its new outer position and its width.
  virtual void on_user_move(std::function<void(LogicalPoint position, double width)> handler) = 0;
  // Where the desktop cannot show through a see-through window (no compositor), cuts the
  // window to `shape` of its size; follows size changes and a compositor coming or going.
  virtual Status set_shape_without_compositor(WindowShape shape) = 0;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct AboutMetadata {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string comments;
  std::string copyright;
  std::string website;
  std::string website_label;
};

enum class TrayItemKind { Plain, About, Separator, Check };

struct TrayMenuItem {
  TrayItemKind kind = TrayItemKind::Plain;
  std::string id;  // reported to on_menu for plain items, to on_toggle for check items
  std::string text;
  bool checked = false;  // check items: the state shown when the menu is built
  // Check items: a file whose changes may change the state (it need not exist); on each
  // change the state is read again through check_state.
  std::filesystem::path state_file;
};

// What the platform layer needs to build the tray icon and its menu, which the windows open
// as well (see App::create_tray).
struct TraySpec {
  std::span<const std::uint8_t> icon_rgba;  // square, full colour
  int icon_size = 0;
  std::vector<TrayMenuItem> items;  // top to bottom
  AboutMetadata about;
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayEvent&)> on_tray;
  // The user switched a check item to `checked`; answers the state it is in afterwards,
  // which the menu then shows (the old one when switching failed).
  std::function<bool(std::string_view id, bool checked)> on_toggle;
  // A check item's state as it is now.
  std::function<bool(std::string_view id)> check_state;
};

// The running application.
class App {
 public:
  virtual ~App() = default;
  // The window with this label, looked up afresh; null when there is none.
  virtual Window* window(std::string_view label) = 0;
  // The connected monitors; empty when the window system cannot tell.
  virtual std::vector<Monitor> monitors() = 0;
  // `handler` runs on the UI thread after monitors were added, removed or moved.
  virtual void on_monitors_changed(std::function<void()> handler) = 0;
  // Broadcasts an event to every listening page. Callable from any thread; delivery happens
  // on the UI thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Ends the event loop; the process exits with `status`. Callable from any thread.
  virtual void exit(int status) = 0;
  // Ends the event loop and starts the installed bundle's executable in place of this
  // process. Callable from any thread.
  virtual void restart() = 0;
  // Builds the tray icon and its menu; lives until the process ends. The same menu (items,
  // order, handlers, check states) also opens on the windows: a right click, the Menu key or
  // Shift+F10 anywhere outside a text field of the page, which keeps its editing menu. On a
  // desktop that shows no tray icons that is the way to the menu, so an icon that cannot be
  // made is reported, not a failure; a menu that cannot be built is.
  virtual Status create_tray(TraySpec tray_spec) = 0;
  // Keeps the program out of the taskbar and pager (no Dock icon on macOS).
  virtual Status set_accessory_activation_policy() { return Status::success(); }
};

}  // namespace velmora::shell
