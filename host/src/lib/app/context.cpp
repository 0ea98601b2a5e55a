#include "app/context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::app {

Result<AppContext> build_app_context(AppConfig config) {
  if (auto status = validate_config(config); !status) return status.error();
  AppContext context{std::move(config), &assets::embedded_assets(), assets::embedded_icon_rgba()};
  constexpr std::size_t kIconBytes =
      static_cast<std::size_t>(assets::kIconSize) * assets::kIconSize * 4;
  if (context.icon_rgba.size() != kIconBytes) {
    return make_error("the default window icon is missing");
  }
  return context;
}

bool release_icon_pages() {
  // Only the embedded icon qualifies: on memory that was ever written, MADV_DONTNEED would
  // throw the contents away instead of leaving them to be read again.
  const std::span<const std::uint8_t> icon = assets::embedded_icon_rgba();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Whole pages inside the icon only; the pages at its ends may hold other read-only data.
  const std::uintptr_t begin =
      (reinterpret_cast<std::uintptr_t>(icon.data()) + page - 1) & ~(page - 1);
  const std::uintptr_t end =
      reinterpret_cast<std::uintptr_t>(icon.data() + icon.size()) & ~(page - 1);
  if (end <= begin) return true;
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0;
}

}  // namespace velmora::app
