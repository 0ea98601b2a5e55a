#include "updater/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class FdLock final : public FileLock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  FdLock(const FdLock&) = delete;
  FdLock& operator=(const FdLock&) = delete;
  ~FdLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

std::error_code SystemFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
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
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A directory the user may not write to (the installation will then need the elevated
    // move): lock an existing lock file read-only, or else the directory itself, so that
    // installers without write access still exclude each other.
    fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(lock_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  lock = std::make_unique<FdLock>(fd);
  return {};
}

}  // namespace velmora::updater
