// Unpacks an update package (a gzip-compressed tar holding one top-level bundle directory)
// into a directory, dropping that top-level component from every entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace velmora::updater {

// The start of every error about a package that holds no single application bundle.
inline constexpr std::string_view kNotTheApplication =
    "The update package does not contain the application";

// `destination` must be an existing, empty directory. Nothing is ever written outside it:
// entries with "..", absolute paths, symlinks whose target leaves the directory, hard links
// to anything but a file unpacked earlier, paths through an unpacked symlink and special
// files end the extraction with an error. So does a second top-level entry: two folders
// would be merged into one tree, the second one's files over the first's. On failure the
// destination is left as it is, for the caller to remove.
Status extract_package(std::span<const std::uint8_t> package,
                       const std::filesystem::path& destination);

// The same for a package in a file, read from its start through `package_fd` (which stays
// open, its file offset untouched) a block at a time, never whole.
Status extract_package_file(int package_fd, const std::filesystem::path& destination);

}  // namespace velmora::updater
