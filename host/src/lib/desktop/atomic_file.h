// Replacing a small file so that a reader sees either the old contents or the new, never a
// part: the new contents go to a hidden temporary file in the same folder, reach the disk,
// and are then renamed over the old file in one step.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace velmora::desktop {

// The system calls of a write that a test can make fail or fall short. Each has the shape and
// the error reporting (-1 and errno) of the call it stands for.
struct FileWriteCalls {
  std::function<ssize_t(int fd, const void* data, size_t length)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
};

// The real system calls.
FileWriteCalls system_file_calls();

// Creates the folder (and its parents) when missing, writes `contents` with the permission
// bits `mode` and renames the result over `path`. On failure the old file is untouched and
// no temporary file is left behind; the error names the file and the reason.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             mode_t mode, const FileWriteCalls& calls = system_file_calls());

}  // namespace velmora::desktop
