// The file-system operations the package installer needs, behind a virtual interface so a
// test can make any one step fail (subclass SystemFileSystem and override one method).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace velmora::updater {

// Holds an exclusive advisory lock until destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  virtual std::error_code remove_all(const std::filesystem::path& path) = 0;
  virtual std::error_code create_directories(const std::filesystem::path& path) = 0;
  // True when anything (also a dangling symlink) is at `path`.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Creates a new, empty, private directory inside `parent` whose name starts with `prefix`.
  virtual Result<std::filesystem::path> create_temp_directory(const std::filesystem::path& parent,
                                                              std::string_view prefix) = 0;
  // Takes an exclusive lock on `lock_file` (created when missing) without waiting. While
  // someone else holds it, fails with std::errc::resource_unavailable_try_again. The lock
  // file is removed when the lock is released (where the directory lets this process).
  virtual std::error_code try_lock_exclusive(const std::filesystem::path& lock_file,
                                             std::unique_ptr<FileLock>& lock) = 0;
};

// The real file system.
class SystemFileSystem : public FileSystem {
 public:
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code remove_all(const std::filesystem::path& path) override;
  std::error_code create_directories(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  Result<std::filesystem::path> create_temp_directory(const std::filesystem::path& parent,
                                                      std::string_view prefix) override;
  std::error_code try_lock_exclusive(const std::filesystem::path& lock_file,
                                     std::unique_ptr<FileLock>& lock) override;
};

}  // namespace velmora::updater
