#include "desktop/library_pages.h"

#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace velmora::desktop {

namespace {

#ifndef MADV_PAGEOUT
constexpr int MADV_PAGEOUT = 21;  // Linux 5.4; older C libraries do not name it
#endif

// Reads one space-separated field and the spaces after it.
std::string_view next_field(std::string_view& line) {
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return field;
}

bool parse_hex(std::string_view text, std::uintptr_t& value) {
  const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && rest == text.data() + text.size() && !text.empty();
}

std::string_view base_name(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<Mapping> parse_mappings(std::string_view maps_text) {
  std::vector<Mapping> mappings;
  while (!maps_text.empty()) {
    const std::size_t newline = std::min(maps_text.find('\n'), maps_text.size());
    std::string_view line = maps_text.substr(0, newline);
    maps_text.remove_prefix(std::min(newline + 1, maps_text.size()));

    // address perms offset dev inode [path]; the path is the rest of the line and may hold
    // spaces.
    const std::string_view range = next_field(line);
    const std::string_view permissions = next_field(line);
    for (int skipped = 0; skipped < 3; ++skipped) (void)next_field(line);
    const std::size_t dash = range.find('-');
    Mapping mapping;
    if (dash == std::string_view::npos || permissions.size() != 4 ||
        !parse_hex(range.substr(0, dash), mapping.begin) ||
        !parse_hex(range.substr(dash + 1), mapping.end) || mapping.end <= mapping.begin) {
      continue;
    }
    mapping.permissions = permissions;
    mapping.path = line;
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

std::vector<Mapping> library_mappings(std::span<const Mapping> mappings,
                                      std::span<const std::string_view> stems) {
  std::vector<Mapping> chosen;
  for (const Mapping& mapping : mappings) {
    if (mapping.permissions.find('w') != std::string::npos) continue;
    if (!mapping.path.starts_with('/')) continue;  // anonymous, [heap], [vdso] and the like
    const std::string_view name = base_name(mapping.path);
    for (const std::string_view stem : stems) {
      if (name.starts_with(stem) && name.substr(stem.size()).starts_with(".so")) {
        const std::string_view after = name.substr(stem.size() + 3);
        if (after.empty() || after.front() == '.') {
          chosen.push_back(mapping);
          break;
        }
      }
    }
  }
  return chosen;
}

std::size_t page_out_libraries(std::span<const std::string_view> stems) {
  std::ifstream file("/proc/self/maps");
  if (!file) return 0;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::size_t advised = 0;
  for (const Mapping& mapping : library_mappings(parse_mappings(text), stems)) {
    const std::size_t length = mapping.end - mapping.begin;
    // The addresses come from the kernel's own list of this process's mappings, so they are
    // page-aligned. A range unmapped since the list was read gives ENOMEM, and one mapped
    // anew only gets advice that changes none of its contents; both are harmless.
    if (madvise(reinterpret_cast<void*>(mapping.begin), length, MADV_PAGEOUT) == 0) {
      advised += length;
    }
  }
  return advised;
}

}  // namespace velmora::desktop
