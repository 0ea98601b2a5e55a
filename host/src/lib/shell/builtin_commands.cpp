#include "shell/builtin_commands.h"

#include <algorithm>
#include <array>
#include <string>

namespace velmora::shell {

namespace {

using json = nlohmann::ordered_json;
using Handler = Reply (*)(const nlohmann::json& args, Window& window,
                          const BuiltinContext& context);

struct Builtin {
  std::string_view name;
  // The default permission set that grants it; "shell:default" grants every set.
  std::string_view permission;
  Handler run;
};

template <class T>
Reply value_reply(const Result<T>& value) {
  if (!value) return value.error();
  return json(*value);
}

// Read-only queries and events only: nothing here changes a window, so a page changes its
// window only through the program's own commands.
constexpr std::array kBuiltins{
    // Every event reaches every page and the page's bridge hands it to the handlers registered
    // for it, so listening needs no host state; the permission check is the whole gate.
    Builtin{"shell:event|listen", "shell:event:default",
            [](const nlohmann::json&, Window&, const BuiltinContext&) -> Reply {
              return json(nullptr);
            }},
    Builtin{"shell:event|unlisten", "shell:event:default",
            [](const nlohmann::json&, Window&, const BuiltinContext&) -> Reply {
              return json(nullptr);
            }},
    // A page's own event goes to every page's listeners, as a host event does.
    Builtin{"shell:event|emit", "shell:event:default",
            [](const nlohmann::json& args, Window&, const BuiltinContext& context) -> Reply {
              const auto event = read_string(args, "event", "shell:event|emit");
              if (!event) return event.error();
              const auto payload = args.find("payload");
              context.app.emit(*event, payload == args.end() ? json(nullptr) : json(*payload));
              return json(nullptr);
            }},
    Builtin{"shell:app|name", "shell:app:default",
            [](const nlohmann::json&, Window&, const BuiltinContext& context) -> Reply {
              return json(context.package.product_name);
            }},
    Builtin{"shell:app|version", "shell:app:default",
            [](const nlohmann::json&, Window&, const BuiltinContext& context) -> Reply {
              return json(context.package.version);
            }},
    Builtin{"shell:window|scale_factor", "shell:window:default",
            [](const nlohmann::json&, Window& window, const BuiltinContext&) {
              return value_reply(window.scale_factor());
            }},
    Builtin{"shell:window|is_visible", "shell:window:default",
            [](const nlohmann::json&, Window& window, const BuiltinContext&) {
              return value_reply(window.is_visible());
            }},
};

const Builtin* find_builtin(std::string_view name) {
  const auto it = std::ranges::find(kBuiltins, name, &Builtin::name);
  return it == kBuiltins.end() ? nullptr : &*it;
}

}  // namespace

bool is_builtin_command(std::string_view name) { return name.starts_with("shell:"); }

bool is_allowed(const SecurityConfig& security, std::string_view window_label, bool local_page,
                std::string_view command) {
  const Builtin* builtin = find_builtin(command);
  if (builtin == nullptr) return false;
  return std::ranges::any_of(security.capabilities, [&](const Capability& capability) {
    if (capability.local_only && !local_page) return false;
    if (std::ranges::find(capability.windows, window_label) == capability.windows.end()) {
      return false;
    }
    return std::ranges::any_of(capability.permissions, [&](const std::string& permission) {
      return permission == "shell:default" || permission == builtin->permission;
    });
  });
}

Reply run_builtin_command(const SecurityConfig& security, std::string_view window_label,
                          bool local_page, std::string_view name, const nlohmann::json& args,
                          Window& window, const BuiltinContext& context) {
  if (!is_allowed(security, window_label, local_page, name)) {
    return make_error("command `" + std::string(name) + "` is not allowed for window `" +
                      std::string(window_label) + "`");
  }
  return find_builtin(name)->run(args, window, context);
}

}  // namespace velmora::shell
