/*
 * Each forwarding method holds the recursive mutex for its whole call into the target. close()
 * takes the same mutex to null the pointer, so it waits until every call already in progress has
 * returned. After that, each method takes its closed branch and answers null, an empty list,
 * nothing, or an error.
 */
#include "shell/app_gate.h"

namespace velmora::shell {

void AppGate::close() {
  std::lock_guard lock(mutex_);
  // The null pointer is the whole closed state. A second close sets it again and changes nothing.
  target_ = nullptr;
}

bool AppGate::is_open() const {
  std::lock_guard lock(mutex_);
  return target_ != nullptr;
}

Window* AppGate::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return target_ ? target_->window(label) : nullptr;
}

std::vector<Monitor> AppGate::monitors() {
  std::lock_guard lock(mutex_);
  return target_ ? target_->monitors() : std::vector<Monitor>{};
}

void AppGate::on_monitors_changed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // A handler given after the gate has closed is dropped, not kept for later.
  if (target_) target_->on_monitors_changed(std::move(handler));
}

void AppGate::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  if (target_) target_->emit(event, payload);
}

void AppGate::exit(int status) {
  std::lock_guard lock(mutex_);
  if (target_) target_->exit(status);
}

void AppGate::restart() {
  std::lock_guard lock(mutex_);
  if (target_) target_->restart();
}

Status AppGate::create_tray(TraySpec tray_spec) {
  std::lock_guard lock(mutex_);
  if (!target_) return make_error("the application has ended");
  return target_->create_tray(std::move(tray_spec));
}

Status AppGate::set_accessory_activation_policy() {
  std::lock_guard lock(mutex_);
  if (!target_) return make_error("the application has ended");
  return target_->set_accessory_activation_policy();
}

}  // namespace velmora::shell
