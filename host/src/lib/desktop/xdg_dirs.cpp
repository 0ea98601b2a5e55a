/*
 * Works out the user's configuration folder from the two environment values, and otherwise from
 * the password database entry of the current user. A candidate counts only when it begins with
 * '/'. An empty path means no folder was found, and config_home and widget_config_dir pass that
 * empty path on unchanged.
 */
#include "desktop/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

fs::path home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, and the buffer then falls back to 16384
  // bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !absolute(found->pw_dir)) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

fs::path config_home_from(const char* xdg_config_home, const char* home) {
  if (absolute(xdg_config_home)) return fs::path(xdg_config_home);
  fs::path home_dir = absolute(home) ? fs::path(home) : home_from_password_database();
  // With no home folder the answer is empty rather than the relative path ".config".
  return home_dir.empty() ? fs::path() : home_dir / ".config";
}

fs::path config_home() {
  return config_home_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

fs::path widget_config_dir() {
  const fs::path base = config_home();
  return base.empty() ? fs::path() : base / "velmora-widget";
}

}  // namespace velmora::desktop
