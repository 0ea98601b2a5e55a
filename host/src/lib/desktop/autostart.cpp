/*
 * Manages the XDG autostart desktop entry that starts the widget at login. Entry text is built
 * from an AutostartEntry, with string values escaped and the Exec path quoted, and is written
 * atomically into the user's config home. Reading parses only the [Desktop Entry] group of the
 * user's entry, and falls back to the first system folder that has a file of the same name.
 * Disabling removes the user's entry, or writes a Hidden copy when a system entry would still
 * start the program.
 */
#include "desktop/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "desktop/xdg_dirs.h"

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::size_t kMaxEntrySize = 64 * 1024;

// Bytes below 0x20 and DEL are refused; bytes of 0x80 and above, as in UTF-8 paths, pass.
bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// A string or localestring value: the backslash is escaped, line breaks and tabs written as
// escapes, so that the value stays on its line.
std::string string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Strips spaces and tabs at both ends but a carriage return only at the end, so a CRLF line read
// by getline loses its trailing \r.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Whether the desktop entry at `path` would have the session start its program: it exists, is
// a desktop entry, and neither Hidden=true nor X-GNOME-Autostart-enabled=false switches it
// off. None when there is no file at all.
std::optional<bool> entry_starts_program(const fs::path& path) {
  std::error_code error;
  // symlink_status counts a dangling link as a file present, so it still blocks the fallback to
  // system entries, and the regular-file check below then reads it as not enabled.
  if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
  // Only a regular file is read: opening a FIFO planted there would block.
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string text(kMaxEntrySize, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));

  bool in_main_group = false;
  bool seen_main_group = false;
  bool starts = true;
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the [Desktop Entry] header opens the main group; keys under any other header are
      // skipped, and a file without that header yields false.
      in_main_group = line == "[Desktop Entry]";
      seen_main_group = seen_main_group || in_main_group;
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") starts = false;
    // A switch-off is never undone by a later line, so Hidden=true followed by Hidden=false still
    // counts as off.
    if (key == "X-GNOME-Autostart-enabled" && value == "false") starts = false;
  }
  return seen_main_group && starts;
}

// Splits on colons in order; for example "/etc/xdg:rel:/opt/xdg" gives /etc/xdg and /opt/xdg, and
// an unset, empty or all-relative value gives /etc/xdg alone.
std::vector<fs::path> config_dirs_from(const char* value) {
  std::vector<fs::path> dirs;
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Relative entries are invalid and ignored, as the base directory rules say.
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

}  // namespace

AutostartEntry make_autostart_entry(std::string id, std::string name, std::string comment,
                                    fs::path executable) {
  AutostartEntry entry{
      std::move(id), std::move(name), std::move(comment), std::move(executable), {}};
  // For /A/W.app/Contents/MacOS/w the icon is /A/W.app/Contents/Resources/icon.png, used only when
  // it is a regular file.
  const fs::path macos = entry.executable.parent_path();
  if (macos.filename() == "MacOS") {
    fs::path icon = macos.parent_path() / "Resources" / "icon.png";
    std::error_code error;
    if (fs::is_regular_file(icon, error)) entry.icon = std::move(icon);
  }
  return entry;
}

fs::path installed_path(std::string_view proc_exe_link) {
  // For example "/opt/w/widget (deleted)" gives "/opt/w/widget"; a link text without the suffix is
  // kept as it is.
  if (proc_exe_link.ends_with(kDeletedSuffix)) proc_exe_link.remove_suffix(kDeletedSuffix.size());
  return fs::path(proc_exe_link);
}

fs::path running_executable() {
  std::error_code error;
  const fs::path link = fs::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path, which exec_argument then refuses as not absolute.
  return error ? fs::path() : installed_path(link.string());
}

Result<std::string> exec_argument(const fs::path& path) {
  const std::string text = path.string();
  if (!path.is_absolute()) {
    return make_error("the program's path is not absolute: " + text);
  }
  if (has_control_character(text)) {
    return make_error(
        "the program's path holds a control character, which a desktop entry "
        "cannot hold: " +
        text);
  }
  // Two passes are applied: /a/b$c first becomes /a/b\$c, and the second pass doubles that
  // backslash, giving Exec="/a/b\\$c". Unescaping the value restores \$, and the Exec quoting then
  // yields $.
  std::string quoted;
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string value = "\"";
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  value += '"';
  return value;
}

Result<std::string> autostart_entry_text(const AutostartEntry& entry, bool hidden) {
  auto exec = exec_argument(entry.executable);
  if (!exec) return exec.error();
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + string_value(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + string_value(entry.comment) + "\n";
  text += "Exec=" + *exec + "\n";
  if (!entry.icon.empty()) text += "Icon=" + string_value(entry.icon.string()) + "\n";
  text += "Terminal=false\nStartupNotify=false\n";
  // Written as true even in a hidden entry; the added Hidden=true alone switches it off when read
  // back.
  text += "X-GNOME-Autostart-enabled=true\n";
  if (hidden) text += "Hidden=true\n";
  return text;
}

Autostart::Autostart(AutostartEntry entry, fs::path config_home, std::vector<fs::path> config_dirs)
    : entry_(std::move(entry)),
      config_home_(std::move(config_home)),
      config_dirs_(std::move(config_dirs)) {}

Autostart Autostart::for_this_user(AutostartEntry entry) {
  return Autostart(std::move(entry), config_home(),
                   config_dirs_from(std::getenv("XDG_CONFIG_DIRS")));
}

fs::path Autostart::user_entry_path() const {
  if (config_home_.empty()) return {};
  return config_home_ / "autostart" / (entry_.id + ".desktop");
}

// The first folder holding a file decides, even when that file is unreadable or is not a desktop
// entry; later folders are not consulted.
bool Autostart::system_entry_enabled() const {
  for (const auto& dir : config_dirs_) {
    if (auto starts = entry_starts_program(dir / "autostart" / (entry_.id + ".desktop"))) {
      return *starts;
    }
  }
  return false;
}

bool Autostart::is_enabled() const {
  const fs::path user = user_entry_path();
  if (!user.empty()) {
    // An existing user entry decides even when it cannot be read, and hides every system entry.
    if (auto starts = entry_starts_program(user)) return *starts;
  }
  return system_entry_enabled();
}

Status Autostart::set_enabled(bool enabled, const FileWriteCalls& calls) const {
  const fs::path path = user_entry_path();
  if (path.empty()) return make_error("cannot find the user's configuration folder");
  // When a system entry would start the program, removing the user's entry would hand the decision
  // back to it, so a hidden entry is written instead.
  if (enabled || system_entry_enabled()) {
    auto text = autostart_entry_text(entry_, !enabled);
    if (!text) return text.error();
    return write_file_atomically(path, *text, 0644, calls);
  }
  std::error_code error;
  // Removing a file that is not there reports no error, so disabling without a user entry
  // succeeds.
  fs::remove(path, error);
  if (error) return make_error("cannot remove " + path.string() + ": " + error.message());
  return Status::success();
}

}  // namespace velmora::desktop
