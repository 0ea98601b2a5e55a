// The shell's own commands a page may ask for, each gated by the permissions the
// configuration grants the calling window. The program's eight commands are not among them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/config.h"
#include "common/result.h"
#include "shell/shell.h"

namespace velmora::shell {

// Built-in commands are named "shell:<area>|<operation>".
bool is_builtin_command(std::string_view name);

// Whether the capabilities grant `command` to a page in `window_label`. Only pages served
// from the program's own assets (local pages) receive any capability.
bool is_allowed(const app::SecurityConfig& security, std::string_view window_label, bool local_page,
                std::string_view command);

// Runs a built-in command after the permission check; refused ones fail with a not-allowed
// text naming the command.
Result<nlohmann::ordered_json> run_builtin_command(const app::SecurityConfig& security,
                                                   std::string_view window_label, bool local_page,
                                                   std::string_view name,
                                                   const nlohmann::json& args, Window& window);

}  // namespace velmora::shell
