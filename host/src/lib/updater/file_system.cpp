#include "updater/file_system.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Makes the renames and new names inside `directory` durable, so that after a power loss the
// directory shows the steps in the order they were made.
void sync_directory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Holds the lock; removes the lock file before letting go of it when this process made or
// may remove it. Removing it while still holding the lock is what keeps a second installer
// out: one that opened the file before the removal and takes the lock after it finds the
// file gone from its path (see try_lock_exclusive) and starts again.
class FdLock final : public FileLock {
 public:
  FdLock(int fd, fs::path remove_on_release) : fd_(fd), remove_(std::move(remove_on_release)) {}
  FdLock(const FdLock&) = delete;
  FdLock& operator=(const FdLock&) = delete;
  ~FdLock() override {
    // Only if the path still names the locked file: never another process's lock file.
    if (!remove_.empty() && names_descriptor(remove_, fd_)) ::unlink(remove_.c_str());
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

  // Whether `path` (not followed if a symlink) is the file open as `fd`.
  static bool names_descriptor(const fs::path& path, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
  }

 private:
  int fd_;
  fs::path remove_;
};

// One attempt at the lock. `retry` is set when the lock was taken on a file that its path
// no longer names (its holder removed it on release in the meantime).
std::error_code lock_once(const fs::path& lock_file, std::unique_ptr<FileLock>& lock, bool& retry) {
  retry = false;
  bool removable = true;
  fs::path locked = lock_file;
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A directory the user may not write to (the installation will then need the elevated
    // move): lock an existing lock file read-only, or else the directory itself, so that
    // installers without write access still exclude each other. Neither can be removed.
    removable = false;
    fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      locked = lock_file.parent_path();
      fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  if (fd < 0) return last_error();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const auto ec = errno == EWOULDBLOCK
                        ? std::make_error_code(std::errc::resource_unavailable_try_again)
                        : last_error();
    ::close(fd);
    return ec;
  }
  if (!FdLock::names_descriptor(locked, fd)) {
    ::close(fd);
    retry = true;
    return {};
  }
  lock = std::make_unique<FdLock>(fd, removable ? lock_file : fs::path());
  return {};
}

}  // namespace

std::error_code SystemFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code SystemFileSystem::exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
      return std::make_error_code(std::errc::function_not_supported);
    }
    return last_error();
  }
  sync_directory(a.parent_path());
  if (b.parent_path() != a.parent_path()) sync_directory(b.parent_path());
  return {};
}

std::error_code SystemFileSystem::write_file_atomically(const fs::path& path,
                                                        std::string_view text) {
  std::string pattern =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (!write_all(fd, text) || ::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(name.data(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(name.data());
    return ec;
  }
  sync_directory(path.parent_path());
  return {};
}

std::error_code SystemFileSystem::remove_all(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

std::error_code SystemFileSystem::create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec;
}

bool SystemFileSystem::exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<FileIdentity> SystemFileSystem::identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

Result<fs::path> SystemFileSystem::create_temp_directory(const fs::path& parent,
                                                         std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return make_error(last_error().message());
  return fs::path(buffer.data());
}

std::error_code SystemFileSystem::try_lock_exclusive(const fs::path& lock_file,
                                                     std::unique_ptr<FileLock>& lock) {
  // Each retry follows a release by another installer; a handful cannot run out unless
  // installers keep starting and ending faster than this loop, which then gives way.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    if (const auto ec = lock_once(lock_file, lock, retry)) return ec;
    if (!retry) return {};
  }
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace velmora::updater
