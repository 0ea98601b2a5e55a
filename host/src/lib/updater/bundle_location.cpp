#include "updater/bundle_location.h"

#include <exception>
#include <string>
#include <system_error>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

Result<fs::path> bundle_of_path(const fs::path& executable_path) {
  const fs::path exe = fs::absolute(executable_path).lexically_normal();
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  if (exe.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.filename().empty() || bundle == bundle.root_path()) {
    return make_error(
        "Cannot install the update: the program is not running from an application "
        "bundle (.../Contents/MacOS/" +
        exe.filename().string() + "); it runs from " + exe.string());
  }
  // The parent resolved, the bundle's own name kept: the temporary directories made beside
  // it must be on the bundle's file system, and the unpacker refuses paths through symlinks.
  std::error_code ec;
  const fs::path parent = fs::canonical(bundle.parent_path(), ec);
  if (ec) return make_error(ec.message());
  return parent / bundle.filename();
}

}  // namespace

Result<fs::path> bundle_of(const fs::path& executable_path) {
  try {
    return bundle_of_path(executable_path);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace velmora::updater
