// One widget per user when there is no session bus to ask: an exclusive advisory lock on a
// file in the user's runtime folder, held for the process's life. The lock goes with the
// process (also on a crash, and on exec, as its descriptor is closed there), so a stale file
// never blocks a start.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace velmora::desktop {

class InstanceLock {
 public:
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Takes the lock on `path` (creating the file and its folder) without waiting. None when
  // another process holds it; an error when the file cannot be opened or locked at all.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& path);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// $XDG_RUNTIME_DIR/velmora-widget/instance.lock, or the widget's configuration folder when
// there is no runtime folder.
std::filesystem::path instance_lock_file();

}  // namespace velmora::desktop
