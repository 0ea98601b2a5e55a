// What the updater's tests share about bundles on disk: reading and writing files, a tree
// snapshot compared byte for byte, and a file system that loses power at a chosen step.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "updater/file_system.h"

namespace velmora::updater::testing_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

// Everything in a tree, byte for byte: paths, types, permissions, contents, link targets.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    const auto st = it->symlink_status();
    std::string desc = std::to_string(static_cast<int>(st.permissions())) + " ";
    if (fs::is_symlink(st)) {
      desc += "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      desc += "dir";
    } else {
      desc += "file " + read_text(it->path());
    }
    tree[rel] = desc;
  }
  return tree;
}

// The real file system, cut off as by a power loss just before its `stop_at`th change (a
// rename, an exchange, a removal or a write): the process ends at once with kPowerLost,
// running nothing more, not even its destructors. Only for a forked child.
class PowerLossFileSystem : public SystemFileSystem {
 public:
  static constexpr int kPowerLost = 77;

  explicit PowerLossFileSystem(int stop_at) : stop_at_(stop_at) {}
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    step();
    return SystemFileSystem::rename(from, to);
  }
  std::error_code exchange(const std::filesystem::path& a,
                           const std::filesystem::path& b) override {
    step();
    return SystemFileSystem::exchange(a, b);
  }
  std::error_code remove_all(const std::filesystem::path& path) override {
    step();
    return SystemFileSystem::remove_all(path);
  }
  std::error_code write_file_atomically(const std::filesystem::path& path,
                                        std::string_view text) override {
    step();
    return SystemFileSystem::write_file_atomically(path, text);
  }

 private:
  void step() {
    if (++changes_ == stop_at_) ::_exit(kPowerLost);
  }
  int stop_at_;
  int changes_ = 0;
};

}  // namespace velmora::updater::testing_support
