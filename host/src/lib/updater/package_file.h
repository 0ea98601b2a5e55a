// The update package on disk while an update runs: an unnamed temporary file that the
// download writes piece by piece as it arrives and the installer unpacks from, so that the
// package is never held in memory whole (it may be hundreds of MiB). The file has no name
// from the start, or from a moment after its creation where the file system cannot make
// unnamed files: the kernel frees it when the last descriptor closes, so no update that
// ends (however it ends, a killed process included) leaves a package file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "common/result.h"

namespace velmora::updater {

// A read-only view of the whole file, mapped into memory until destroyed.
class MappedPackage {
 public:
  virtual ~MappedPackage() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

class PackageFile {
 public:
  // Creates the file in `directory`. Fails with the system's text.
  static Result<PackageFile> create(const std::filesystem::path& directory);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Appends `piece`. A failure (a full disk) comes back with the system's text.
  Status write(std::span<const std::uint8_t> piece);

  std::uint64_t size() const { return size_; }
  // For reading from the start with pread; the descriptor stays owned by this object.
  int descriptor() const { return fd_; }

  // The whole file mapped read-only, for a reader that needs it in one piece. The pages are
  // the file's own (page cache), which the kernel can drop and read again under pressure.
  Result<std::unique_ptr<MappedPackage>> map() const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace velmora::updater
