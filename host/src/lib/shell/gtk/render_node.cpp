#include "shell/gtk/render_node.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace velmora::shell::gtk {

std::filesystem::path first_render_node(const std::filesystem::path& dri_dir) {
  constexpr std::string_view kPrefix = "renderD";
  std::optional<unsigned> lowest;
  std::filesystem::path chosen = "/dev/null";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    unsigned number = 0;
    const char* first = name.data() + kPrefix.size();
    const char* last = name.data() + name.size();
    const auto [end, parsed] = std::from_chars(first, last, number);
    if (parsed != std::errc() || end != last || first == last) continue;
    if (!lowest || number < *lowest) {
      lowest = number;
      chosen = entry.path();
    }
  }
  return chosen;
}

}  // namespace velmora::shell::gtk
