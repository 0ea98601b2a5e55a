// The window's remembered place: a small JSON file {"x": .., "y": .., "width": ..} in the
// widget's configuration folder, replaced whole on every save. Whatever is found there is
// checked before use: a missing file means "no place yet", anything unreadable, malformed or
// out of range is reported and ignored, and the window then opens at its default place.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "common/result.h"
#include "desktop/atomic_file.h"
#include "desktop/placement.h"

namespace velmora::desktop {

// Coordinates beyond this many logical pixels from the desktop's origin are no real place.
inline constexpr double kMaxCoordinate = 1'000'000;
// Widths outside (0, kMaxWidth] are no real window.
inline constexpr double kMaxWidth = 100'000;
// A larger file is not one this program wrote.
inline constexpr std::size_t kMaxPlaceFileSize = 4096;

// <config home>/velmora-widget/window-place.json; empty when there is no config home.
std::filesystem::path place_file();

// The place in `path`: none when there is no file, an error naming the file and what is wrong
// with it otherwise.
Result<std::optional<RememberedPlace>> read_place(const std::filesystem::path& path);

// read_place for start-up: a problem is written to `log` as one line and the place is then
// treated as missing.
std::optional<RememberedPlace> load_place(const std::filesystem::path& path, std::ostream& log);

// Writes the place atomically; a place with a coordinate or width out of range is refused and
// the old file kept.
Status save_place(const std::filesystem::path& path, const RememberedPlace& place,
                  const FileWriteCalls& calls = system_file_calls());

}  // namespace velmora::desktop
