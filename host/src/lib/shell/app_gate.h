// A door between the program and the running application that is shut once the event loop
// has ended, before the application object is destroyed. Update tasks run on detached threads
// and may still report, ask for a relaunch or an exit after that moment; through the gate such
// calls are dropped instead of reaching an object that no longer exists.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace velmora::shell {

class AppGate final : public App {
 public:
  explicit AppGate(App& target) : target_(&target) {}
  AppGate(const AppGate&) = delete;
  AppGate& operator=(const AppGate&) = delete;

  // Waits for every call that is passing through the gate, then drops all later ones. Call it
  // on the UI thread after the event loop has ended; calling it again changes nothing.
  void close();
  bool is_open() const;

  // Each call reaches the application while the gate is open. Once it is closed, window()
  // answers null, monitors() none, handlers are no longer attached, emit/exit/restart do
  // nothing and the tray and the activation policy answer an error.
  Window* window(std::string_view label) override;
  std::vector<Monitor> monitors() override;
  void on_monitors_changed(std::function<void()> handler) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int status) override;
  void restart() override;
  Status create_tray(TraySpec tray_spec) override;
  Status set_accessory_activation_policy() override;

 private:
  // Held for the length of each call passed through, so that close() cannot finish while a
  // worker thread is still inside the application. Recursive: a call may lead to another
  // (a tray built during set-up, a window request made from a handler).
  mutable std::recursive_mutex mutex_;
  App* target_;
};

}  // namespace velmora::shell
