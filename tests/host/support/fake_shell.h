// The fake application and window of the shell interface, shared by every suite. Both write
// each call they receive, in order, to one list of text ("name" or "name:argument"), so a
// test can compare what the program asked for against a table. Calls listed in `failing`
// answer with an error and change nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace velmora::testing {

using Calls = std::vector<std::string>;

inline constexpr const char* kFakeFailure = "the window system refused the request";

// A window that keeps the state the program changes, in logical pixels.
class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(Calls& calls) : calls_(calls) {}

  shell::LogicalSize size{350, 420};
  double scale = 1;
  double text_size = 1;  // the desktop's text size relative to the usual one
  bool on_top = true;
  bool visible = true;
  bool on_all_workspaces = false;
  std::optional<shell::LogicalPoint> position;  // (0, 0) to the program until it is moved
  // What the program attached: the user-move handler and the shape without a compositor.
  std::function<void(shell::LogicalPoint, double)> user_move;
  shell::WindowShape shape;
  // Names of calls that fail ("is_visible", "scale_factor", ...); "*" fails every call.
  std::set<std::string, std::less<>> failing;

  Status set_content_size(shell::LogicalSize s) override {
    return change("set_content_size", text(s.width) + "x" + text(s.height), [&] { size = s; });
  }
  Result<double> outer_width_physical() override {
    if (!answer("outer_width_physical")) return make_error(kFakeFailure);
    return size.width * scale;
  }
  Result<double> scale_factor() override {
    if (!answer("scale_factor")) return make_error(kFakeFailure);
    return scale;
  }
  Result<double> text_scale() override { return text_size; }
  Status set_always_on_top(bool value) override {
    return change("set_always_on_top", value ? "true" : "false", [&] { on_top = value; });
  }
  Status start_drag() override {
    return change("start_drag", "", [] {});
  }
  Status request_close() override {
    return change("request_close", "", [] {});
  }
  Status show() override {
    return change("show", "", [&] { visible = true; });
  }
  Status hide() override {
    return change("hide", "", [&] { visible = false; });
  }
  Status focus() override {
    return change("focus", "", [] {});
  }
  Result<bool> is_visible() override {
    if (!answer("is_visible")) return make_error(kFakeFailure);
    return visible;
  }
  Status set_visible_on_all_workspaces(bool value) override {
    return change("set_visible_on_all_workspaces", value ? "true" : "false",
                  [&] { on_all_workspaces = value; });
  }
  Status set_outer_position(shell::LogicalPoint p) override {
    return change("set_outer_position", text(p.x) + "," + text(p.y), [&] { position = p; });
  }
  Result<shell::LogicalPoint> outer_position() override {
    if (!answer("outer_position")) return make_error(kFakeFailure);
    return position.value_or(shell::LogicalPoint{});
  }
  void on_user_move(std::function<void(shell::LogicalPoint, double)> handler) override {
    calls_.push_back("on_user_move");
    user_move = std::move(handler);
  }
  Status set_shape_without_compositor(shell::WindowShape s) override {
    return change("set_shape_without_compositor", "", [&] { shape = std::move(s); });
  }

 private:
  static std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  // Records the call; false when it is to fail.
  bool answer(std::string_view name, std::string_view argument = "") {
    calls_.push_back(argument.empty() ? std::string(name)
                                      : std::string(name) + ":" + std::string(argument));
    return !failing.contains(name) && !failing.contains("*");
  }
  template <class Apply>
  Status change(std::string_view name, std::string_view argument, Apply apply) {
    if (!answer(name, argument)) return make_error(kFakeFailure);
    apply();
    return Status::success();
  }
  Calls& calls_;
};

// The running application with one window, "main". Thread-safe where the update tasks call it
// from worker threads (emit, restart).
class FakeApp : public shell::App {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };

  FakeApp() : main_window(std::make_unique<FakeWindow>(calls)) {}

  Calls calls;  // window and application requests, in order
  // Set to null to act as if the window "main" did not exist.
  std::unique_ptr<FakeWindow> main_window;
  std::vector<shell::Monitor> connected;   // what monitors() answers
  std::function<void()> monitors_changed;  // the handler the program attached
  bool tray_fails = false;
  std::optional<shell::TraySpec> tray;  // what create_tray received
  // Called inside emit before the event is recorded (used to look at the cache then).
  std::function<void(const nlohmann::ordered_json&)> on_emit;

  shell::Window* window(std::string_view label) override {
    calls.push_back("window:" + std::string(label));
    return label == "main" ? main_window.get() : nullptr;
  }
  std::vector<shell::Monitor> monitors() override {
    calls.push_back("monitors");
    return connected;
  }
  void on_monitors_changed(std::function<void()> handler) override {
    calls.push_back("on_monitors_changed");
    monitors_changed = std::move(handler);
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (on_emit) on_emit(payload);
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload});
  }
  void exit(int status) override { calls.push_back("exit:" + std::to_string(status)); }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  Status create_tray(shell::TraySpec tray_spec) override {
    calls.push_back("create_tray:" + std::to_string(tray_spec.items.size()));
    if (tray_fails) return make_error("cannot create the tray icon");
    tray = std::move(tray_spec);
    return Status::success();
  }
  Status set_accessory_activation_policy() override {
    calls.push_back("set_accessory_activation_policy");
    return Status::success();
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  int restarts_ = 0;
};

}  // namespace velmora::testing
