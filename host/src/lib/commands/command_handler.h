// Matches a page request to one of the eight commands, reads its arguments and runs it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "shell/command_io.h"
#include "shell/shell.h"
#include "update_flow/update_launcher.h"
#include "update_flow/update_status.h"

namespace velmora::commands {

struct CommandContext {
  shell::Window& window;  // the window whose page sent the request
  update::UpdateState& update_state;
  update::UpdateLauncher& updates;
  shell::LogicalSize full_view;  // the main window's configured size
  // False in a build without self-update: the two update commands then fail with
  // kSelfUpdateOff and start nothing.
  bool self_update = true;
};

inline constexpr std::string_view kSelfUpdateOff =
    "self-update is turned off in this build of Velmora Widget; it is updated by the package "
    "manager that installed it";

// Nothing when `name` is not one of the eight commands (exact, case-sensitive); otherwise
// the reply: a JSON value (null for commands without a result) or a failure text.
std::optional<shell::Reply> handle_command(std::string_view name, const nlohmann::json& args,
                                           CommandContext& context);

}  // namespace velmora::commands
