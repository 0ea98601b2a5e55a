/*
 * Holds the update package in a temporary file that has no name, or loses it right after creation.
 * Downloaded pieces are appended with positional writes that count the size, and the finished file
 * can then be mapped read-only in one piece. PackageFile owns the descriptor and can only be
 * moved, not copied; each Mapping owns its region and unmaps it when destroyed. map covers size_
 * bytes, which counts only what went through write.
 */
#include "updater/package_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

// Turns an errno value into the generic category's message.
Error system_error(int error) { return make_error(std::generic_category().message(error)); }

class Mapping final : public MappedPackage {
 public:
  Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() override {
    // A zero length marks the empty-file case, where no mapping was made, so there is nothing to
    // unmap.
    if (length_ > 0) ::munmap(address_, length_);
  }
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(address_), length_};
  }

 private:
  void* address_;
  std::size_t length_;
};

}  // namespace

Result<PackageFile> PackageFile::create(const fs::path& directory) {
  int fd = -1;
#ifdef O_TMPFILE
  // Never named at all, where the file system supports it.
  fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return PackageFile(fd);
  // Only these three errno values lead to the mkostemp fallback. Any other failure, such as
  // permission denied, is returned at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error(errno);
#endif
  // Named for the moment between its creation and the unlink below.
  std::string pattern = (directory / ".velmora-update-package-XXXXXX").string();
  // mkostemp rewrites the XXXXXX in `pattern` in place, so the unlink below removes the generated
  // name.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  if (::unlink(pattern.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return system_error(error);
  }
  return PackageFile(fd);
}

// The source is left holding -1, so its destructor closes nothing.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status PackageFile::write(std::span<const std::uint8_t> piece) {
  while (!piece.empty()) {
    // Each write goes to offset size_, so pieces follow each other. A short write loops on the
    // rest of the piece, and EINTR retries.
    const ssize_t n = ::pwrite(fd_, piece.data(), piece.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (n == 0) return system_error(EIO);
    size_ += static_cast<std::uint64_t>(n);
    piece = piece.subspan(static_cast<std::size_t>(n));
  }
  return Status::success();
}

Result<std::unique_ptr<MappedPackage>> PackageFile::map() const {
  // An empty file is not passed to mmap; it gets a Mapping whose bytes() is an empty span.
  if (size_ == 0) return std::unique_ptr<MappedPackage>(std::make_unique<Mapping>(nullptr, 0));
  // Where size_t is narrower than 64 bits, a larger file cannot be mapped and fails with EFBIG.
  if (size_ > SIZE_MAX) return system_error(EFBIG);
  const auto length = static_cast<std::size_t>(size_);
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (address == MAP_FAILED) return system_error(errno);
  // Read once from start to end by the verifier.
  ::madvise(address, length, MADV_SEQUENTIAL);
  return std::unique_ptr<MappedPackage>(std::make_unique<Mapping>(address, length));
}

}  // namespace velmora::updater
