// Where the application bundle of a running executable is.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace velmora::updater {

// The bundle holding the executable: ".../Name.app/Contents/MacOS/executable" gives
// ".../Name.app", its folder resolved. Anything else is refused, so that a development build
// never replaces the directory it happens to run from.
Result<std::filesystem::path> bundle_of(const std::filesystem::path& executable_path);

}  // namespace velmora::updater
