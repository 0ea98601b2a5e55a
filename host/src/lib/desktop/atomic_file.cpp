#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string reason(int error) { return std::generic_category().message(error); }

Error failure(const fs::path& path, std::string_view step, int error) {
  return make_error("cannot write " + path.string() + ": " + std::string(step) + ": " +
                    reason(error));
}

// Writes all of `contents`, going on after short writes and interrupted calls.
int write_all(int fd, std::string_view contents, const FileWriteCalls& calls) {
  while (!contents.empty()) {
    const ssize_t written = calls.write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // a write that makes no progress would loop for ever
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

FileWriteCalls system_file_calls() {
  return {
      .write = [](int fd, const void* data, size_t length) { return ::write(fd, data, length); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); },
  };
}

Status write_file_atomically(const fs::path& path, std::string_view contents, mode_t mode,
                             const FileWriteCalls& calls) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code created;
  fs::create_directories(folder, created);
  if (created) return failure(path, "cannot create its folder", created.value());

  // mkostemp makes a new file that did not exist (O_EXCL), so nothing planted under the
  // temporary name, a symbolic link say, is followed.
  std::string temp_name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp_path(temp_name.begin(), temp_name.end());
  temp_path.push_back('\0');
  FileDescriptor file(::mkostemp(temp_path.data(), O_CLOEXEC));
  if (file.get() < 0) return failure(path, "cannot create a temporary file", errno);
  const fs::path temp(temp_path.data());

  auto abandon = [&](std::string_view step, int error) -> Status {
    file.close();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return failure(path, step, error);
  };

  if (::fchmod(file.get(), mode) != 0) return abandon("cannot set its permissions", errno);
  if (const int error = write_all(file.get(), contents, calls)) return abandon("write", error);
  // The contents must be on the disk before the rename makes them the file's: after a crash
  // the file is then either old or new, not empty.
  if (calls.fsync(file.get()) != 0) return abandon("sync", errno);
  if (file.close() != 0) return abandon("close", errno);
  if (calls.rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);

  // The rename itself reaches the disk with the folder's entry; a failure here changes
  // nothing for the reader, so it is not reported.
  if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0) {
    (void)calls.fsync(dir.get());
  }
  return Status::success();
}

}  // namespace velmora::desktop
