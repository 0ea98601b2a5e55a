// The file-system operations the package installer needs, behind a virtual interface so a
// test can make any one step fail (subclass SystemFileSystem and override one method).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace velmora::updater {

// Which file or directory a path names (device and inode): stays the same through renames,
// so it tells which of two bundles sits at a path without reading either.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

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
  // Swaps what `a` and `b` name in one step, so that neither path is ever empty. Fails with
  // std::errc::function_not_supported where the file system cannot do it.
  virtual std::error_code exchange(const std::filesystem::path& a,
                                   const std::filesystem::path& b) = 0;
  // Replaces `path` with a file holding `text` so that a reader, or the next start after a
  // power loss, finds either the old file or the new one whole.
  virtual std::error_code write_file_atomically(const std::filesystem::path& path,
                                                std::string_view text) = 0;
  virtual std::error_code remove_all(const std::filesystem::path& path) = 0;
  virtual std::error_code create_directories(const std::filesystem::path& path) = 0;
  // True when anything (also a dangling symlink) is at `path`.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Of `path` itself, not following a symlink; none when nothing is there.
  virtual std::optional<FileIdentity> identity(const std::filesystem::path& path) = 0;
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
  std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  std::error_code write_file_atomically(const std::filesystem::path& path,
                                        std::string_view text) override;
  std::error_code remove_all(const std::filesystem::path& path) override;
  std::error_code create_directories(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  std::optional<FileIdentity> identity(const std::filesystem::path& path) override;
  Result<std::filesystem::path> create_temp_directory(const std::filesystem::path& parent,
                                                      std::string_view prefix) override;
  std::error_code try_lock_exclusive(const std::filesystem::path& lock_file,
                                     std::unique_ptr<FileLock>& lock) override;
};

}  // namespace velmora::updater
