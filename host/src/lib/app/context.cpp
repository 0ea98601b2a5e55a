#include "app/context.h"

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

}  // namespace velmora::app
