// Unpacks an update package (a gzip-compressed tar holding one top-level bundle directory)
// into a directory, dropping that top-level component from every entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace velmora::updater {

// `destination` must be an existing, empty directory. Nothing is ever written outside it:
// entries with "..", absolute paths, symlinks whose target leaves the directory, hard links
// to anything but a file unpacked earlier, paths through an unpacked symlink and special
// files end the extraction with an error. On failure the destination is left as it is, for
// the caller to remove.
Status extract_package(std::span<const std::uint8_t> package,
                       const std::filesystem::path& destination);

}  // namespace velmora::updater
