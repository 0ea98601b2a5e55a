/*
 * Keeps one widget per user by holding an exclusive flock on a lock file for as long as an
 * InstanceLock owns the descriptor. try_acquire opens and locks the file and hands the lock out
 * only on success. Closing the descriptor, in the destructor or a move assignment, releases the
 * lock. instance_lock_file chooses the path.
 */
#include "desktop/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/xdg_dirs.h"

namespace velmora::desktop {

namespace fs = std::filesystem;

// The source is left with -1 so that its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor this object holds releases its own lock before it takes over the
    // other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const fs::path& path) {
  std::error_code created;
  fs::create_directories(path.parent_path(), created);
  if (created) {
    return make_error("cannot create the folder of " + path.string() + ": " + created.message());
  }
  // Close-on-exec: a relaunch after an update must find the lock free.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return make_error("cannot open " + path.string() + ": " +
                      std::generic_category().message(errno));
  }
  // Made before locking so the descriptor is closed on each return that does not hand the lock
  // out.
  InstanceLock lock(fd);  // closes the file on every way out
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // EWOULDBLOCK means another process holds the lock: an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
    return make_error("cannot lock " + path.string() + ": " +
                      std::generic_category().message(errno));
  }
  return std::optional<InstanceLock>(std::move(lock));
}

fs::path instance_lock_file() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute runtime path is used; an empty or relative one falls back to the
  // configuration folder.
  if (runtime != nullptr && runtime[0] == '/') {
    return fs::path(runtime) / "velmora-widget" / "instance.lock";
  }
  const fs::path config = widget_config_dir();
  // Empty when there is no configuration folder either.
  return config.empty() ? fs::path() : config / "instance.lock";
}

}  // namespace velmora::desktop
