/*
 * Reads and writes the window's remembered place as a small JSON object with x, y and width.
 * read_place returns none for a missing file and an error for one that is unreadable, too large,
 * malformed or out of range. load_place turns any such error into a log line and none. save_place
 * refuses the values read_place would reject, so what it writes passes read_place's checks.
 */
#include "desktop/saved_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "desktop/xdg_dirs.h"

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

// Every message names the file, so the log line tells which file was wrong.
Error problem(const fs::path& path, const std::string& what) {
  return make_error("the saved window place " + path.string() + " " + what);
}

bool coordinate_in_range(double value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxCoordinate;
}

bool width_in_range(double value) {
  return std::isfinite(value) && value > 0 && value <= kMaxWidth;
}

// The whole file, at most kMaxPlaceFileSize bytes; none when it does not exist.
Result<std::optional<std::string>> read_small_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file is no error: no place has been saved yet.
    if (errno == ENOENT) return std::optional<std::string>();
    return problem(path, "cannot be read: " + std::generic_category().message(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Anything but a regular file, such as a directory or FIFO, is refused before reading.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return problem(path, "is not a regular file");
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return problem(path, "cannot be read: " + std::generic_category().message(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each chunk, so reading stops soon after the limit instead of loading the whole
    // file.
    if (text.size() > kMaxPlaceFileSize) return problem(path, "is too large");
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

fs::path place_file() {
  const fs::path dir = widget_config_dir();
  return dir.empty() ? fs::path() : dir / "window-place.json";
}

Result<std::optional<RememberedPlace>> read_place(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return text.error();
  if (!text->has_value()) return std::optional<RememberedPlace>();

  // Parsed without exceptions: text that is not valid JSON gives a discarded value, checked next.
  const auto json = nlohmann::json::parse(**text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return problem(path, "is not a JSON object");
  RememberedPlace place;
  const std::pair<const char*, double*> members[] = {
      {"x", &place.x}, {"y", &place.y}, {"width", &place.width}};
  for (const auto& [key, target] : members) {
    const auto member = json.find(key);
    // All three members are required; a missing width is an error even though RememberedPlace has
    // a default width.
    if (member == json.end() || !member->is_number()) {
      return problem(path, std::string("has no number \"") + key + "\"");
    }
    *target = member->get<double>();
  }
  // Non-finite numbers, coordinates beyond kMaxCoordinate either way, and a width that is not
  // positive or exceeds kMaxWidth are all refused.
  if (!coordinate_in_range(place.x) || !coordinate_in_range(place.y) ||
      !width_in_range(place.width)) {
    return problem(path, "holds a place out of range");
  }
  return std::optional<RememberedPlace>(place);
}

std::optional<RememberedPlace> load_place(const fs::path& path, std::ostream& log) {
  auto place = read_place(path);
  // Any error is logged and the default place is used; a missing file also gives none, but without
  // a log line.
  if (!place) {
    log << ("[velmora-widget] " + place.error().message + "; using the default place\n")
        << std::flush;
    return std::nullopt;
  }
  return *place;
}

Status save_place(const fs::path& path, const RememberedPlace& place, const FileWriteCalls& calls) {
  // The same range checks as read_place, so no place is written that would be refused on reading.
  if (!coordinate_in_range(place.x) || !coordinate_in_range(place.y) ||
      !width_in_range(place.width)) {
    return make_error("cannot save the window place: it is out of range");
  }
  // ordered_json keeps the members in the file in the order x, y, width.
  const nlohmann::ordered_json json{{"x", place.x}, {"y", place.y}, {"width", place.width}};
  return write_file_atomically(path, json.dump() + "\n", 0644, calls);
}

}  // namespace velmora::desktop
