// The application context: the compiled-in configuration, the embedded page, the default
// window icon. Built once at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "app/config.h"
#include "assets/asset_set.h"
#include "common/result.h"

namespace velmora::app {

struct AppContext {
  AppConfig config;
  const assets::AssetSet* assets = nullptr;
  std::span<const std::uint8_t> icon_rgba;  // 1024 x 1024 RGBA
};

// Validates `config` and gathers the embedded parts around it.
Result<AppContext> build_app_context(AppConfig config);

}  // namespace velmora::app
