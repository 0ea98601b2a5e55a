// What the program hands the platform layer to build and run the application: the
// configuration, the page's assets, the setup hook and the page-command handler.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "app/config.h"
#include "assets/asset_set.h"
#include "common/result.h"
#include "shell/shell.h"

namespace velmora::shell {

using CommandHandler = std::function<std::optional<Result<nlohmann::ordered_json>>(
    std::string_view name, const nlohmann::json& args, Window& window)>;

struct AppDefinition {
  const app::AppConfig* config = nullptr;
  const assets::AssetSet* assets = nullptr;
  std::span<const std::uint8_t> icon_rgba;  // kIconSize x kIconSize
  // The executable started again by a relaunch.
  std::filesystem::path executable_path;
  // Runs once on the UI thread after the configured windows exist; an error is fatal.
  std::function<Status(App&)> setup;
  // The program's own commands; nothing for a name it does not know.
  CommandHandler command_handler;
};

// Builds the application, runs the event loop and returns the exit status once it ends. A
// relaunch request does not return: the executable replaces this process.
int run_application(const AppDefinition& definition);

}  // namespace velmora::shell
