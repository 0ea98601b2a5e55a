// Installs an update package (a gzip tar holding one bundle directory) over the bundle that
// holds the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace velmora::updater {

class FileSystem;     // seam over the file system (file_system.h)
class ProcessRunner;  // seam over child processes (process_runner.h)

struct InstallSeams {
  FileSystem& fs;
  ProcessRunner& processes;
};

// The real file system and processes.
InstallSeams system_seams();

Status install_package(std::span<const std::uint8_t> package,
                       const std::filesystem::path& executable_path, InstallSeams seams);

}  // namespace velmora::updater
