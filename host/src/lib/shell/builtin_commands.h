// The shell's own commands a page may ask for ("shell:<area>|<operation>"), each gated by the
// capabilities the configuration grants the calling window. The program's own commands are
// not among them and are not subject to this gate.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/command_io.h"
#include "shell/settings.h"
#include "shell/shell.h"

namespace velmora::shell {

// Whether `name` is in the shell's command namespace.
bool is_builtin_command(std::string_view name);

// Whether the capabilities grant `command` to a page in the window `window_label`; a page not
// served from the program's own assets receives only capabilities that are not local-only.
// A name the shell does not implement is granted by no permission.
bool is_allowed(const SecurityConfig& security, std::string_view window_label, bool local_page,
                std::string_view command);

// What a built-in command may use besides the calling window.
struct BuiltinContext {
  const PackageInfo& package;
  App& app;
};

// Runs a built-in command after the permission check; a refused one fails with a not-allowed
// text naming the command and the window, and has no effect.
Reply run_builtin_command(const SecurityConfig& security, std::string_view window_label,
                          bool local_page, std::string_view name, const nlohmann::json& args,
                          Window& window, const BuiltinContext& context);

}  // namespace velmora::shell
