// A fake application and window that record every call, for the update and tray tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace velmora::testing {

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::vector<std::string>& calls) : calls_(calls) {}

  bool visible = true;
  bool visibility_fails = false;  // is_visible answers with an error
  bool requests_fail = false;     // show, hide and focus answer with an error

  Status set_content_size(shell::LogicalSize) override { return record("set_content_size"); }
  Result<double> outer_width_physical() override { return 0.0; }
  Result<double> scale_factor() override { return 1.0; }
  Status set_always_on_top(bool) override { return record("set_always_on_top"); }
  Status start_drag() override { return record("start_drag"); }
  Status request_close() override { return record("request_close"); }
  Status show() override {
    if (!requests_fail) visible = true;
    return record("show");
  }
  Status hide() override {
    if (!requests_fail) visible = false;
    return record("hide");
  }
  Status focus() override { return record("focus"); }
  Result<bool> is_visible() override {
    calls_.push_back("is_visible");
    if (visibility_fails) return make_error("no answer from the window system");
    return visible;
  }
  Status set_visible_on_all_workspaces(bool) override { return record("set_visible_everywhere"); }
  Status set_outer_position(shell::LogicalPoint) override { return record("set_outer_position"); }

 private:
  Status record(std::string call) {
    calls_.push_back(std::move(call));
    if (requests_fail) return make_error("window request failed");
    return Status::success();
  }
  std::vector<std::string>& calls_;
};

// Thread-safe: update tasks call emit and restart from worker threads.
class FakeApp : public shell::App {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };

  FakeApp() : main_window(std::make_unique<FakeWindow>(calls)) {}

  // Set to null to act as if the window "main" did not exist.
  std::unique_ptr<FakeWindow> main_window;
  std::vector<std::string> calls;  // window and application requests, in order
  // Called inside emit before the event is recorded (used to look at the cache then).
  std::function<void(const nlohmann::ordered_json&)> on_emit;

  shell::Window* window(std::string_view label) override {
    calls.push_back("window:" + std::string(label));
    return label == "main" ? main_window.get() : nullptr;
  }
  std::optional<shell::Monitor> primary_monitor() override { return std::nullopt; }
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
  Status create_tray(shell::TraySpec) override { return Status::success(); }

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
