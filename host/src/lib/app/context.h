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

// Gives back the memory that the full-size icon occupies once start-up has read it (the
// window and tray icons are scaled copies). The icon lies in the executable's read-only data,
// so its pages are clean file pages that are never written: the kernel unmaps them from this
// process, and a later read maps them in again from the file, unchanged. Worth 4 MiB of
// resident memory for the rest of the run. False when the kernel refused.
bool release_icon_pages();

}  // namespace velmora::app
