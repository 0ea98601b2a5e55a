#include "shell/gtk/render_node.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::shell::gtk {

std::filesystem::path first_render_node(const std::filesystem::path& dri_dir) {
  constexpr std::string_view kPrefix = "renderD";
  std::optional<unsigned> lowest;
  std::filesystem::path chosen = "/dev/null";
  // Without a GPU the folder is missing, and a folder that cannot be read counts the same:
  // errors end the walk with what was found so far, never in an exception.
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& entry = *it;
    const std::string name = entry.filename().string();
    if (!name.starts_with(kPrefix)) continue;
    unsigned number = 0;
    const char* first = name.data() + kPrefix.size();
    const char* last = name.data() + name.size();
    const auto [stop, parsed] = std::from_chars(first, last, number);
    if (parsed != std::errc() || stop != last || first == last) continue;
    if (!lowest || number < *lowest) {
      lowest = number;
      chosen = entry;
    }
  }
  return chosen;
}

}  // namespace velmora::shell::gtk
