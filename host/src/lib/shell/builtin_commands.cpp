#include "shell/builtin_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "commands/arguments.h"

namespace velmora::shell {

namespace {

using Reply = Result<nlohmann::ordered_json>;
using json = nlohmann::ordered_json;

// What each default permission set allows. Only read-only queries, events and the internal
// maximize toggle: none of the window-changing commands, so the page can change its window
// only through the program's own commands.
const std::map<std::string, std::vector<std::string>, std::less<>>& default_sets() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> sets = {
      {"shell:app:default", {"shell:app|name", "shell:app|version"}},
      {"shell:event:default", {"shell:event|listen", "shell:event|unlisten", "shell:event|emit"}},
      {"shell:image:default", {}},
      {"shell:menu:default", {}},
      {"shell:path:default", {}},
      {"shell:resources:default", {}},
      {"shell:tray:default", {}},
      {"shell:webview:default", {}},
      {"shell:window:default",
       {"shell:window|scale_factor", "shell:window|inner_size", "shell:window|outer_size",
        "shell:window|is_visible", "shell:window|internal_toggle_maximize"}},
  };
  return sets;
}

bool permission_allows(std::string_view permission, std::string_view command) {
  if (permission == "shell:default") {
    return std::ranges::any_of(
        default_sets(), [&](const auto& set) { return permission_allows(set.first, command); });
  }
  const auto set = default_sets().find(permission);
  return set != default_sets().end() &&
         std::ranges::find(set->second, command) != set->second.end();
}

Reply null_reply(const Status& status) {
  if (!status) return status.error();
  return json(nullptr);
}

Reply size_reply(Window& window) {
  const auto width = window.outer_width_physical();
  if (!width) return width.error();
  const auto scale = window.scale_factor();
  if (!scale) return scale.error();
  return json{{"width", *width}, {"scale", *scale}};
}

Reply set_always_on_top(const nlohmann::json& args, Window& window) {
  const auto on_top = commands::read_bool(args, "alwaysOnTop", "shell:window|set_always_on_top");
  if (!on_top) return on_top.error();
  return null_reply(window.set_always_on_top(*on_top));
}

using Handler = std::function<Reply(const nlohmann::json&, Window&)>;

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      // Listening needs no host state: every event reaches every page, whose bridge hands it
      // to the handlers registered for it.
      {"shell:event|listen", [](const auto&, auto&) { return Reply(json(nullptr)); }},
      {"shell:event|unlisten", [](const auto&, auto&) { return Reply(json(nullptr)); }},
      {"shell:event|emit", [](const auto&, auto&) { return Reply(json(nullptr)); }},
      {"shell:app|name", [](const auto&, auto&) { return Reply(json("Velmora Widget")); }},
      {"shell:app|version", [](const auto&, auto&) { return Reply(json(VELMORA_VERSION)); }},
      {"shell:window|scale_factor",
       [](const auto&, Window& w) -> Reply {
         auto scale = w.scale_factor();
         if (!scale) return scale.error();
         return json(*scale);
       }},
      {"shell:window|inner_size", [](const auto&, Window& w) { return size_reply(w); }},
      {"shell:window|outer_size", [](const auto&, Window& w) { return size_reply(w); }},
      {"shell:window|is_visible",
       [](const auto&, Window& w) -> Reply {
         auto visible = w.is_visible();
         if (!visible) return visible.error();
         return json(*visible);
       }},
      {"shell:window|internal_toggle_maximize",
       [](const auto&, auto&) { return Reply(json(nullptr)); }},
      {"shell:window|set_always_on_top", set_always_on_top},
      {"shell:window|start_dragging",
       [](const auto&, Window& w) { return null_reply(w.start_drag()); }},
      {"shell:window|close", [](const auto&, Window& w) { return null_reply(w.request_close()); }},
      {"shell:window|show", [](const auto&, Window& w) { return null_reply(w.show()); }},
      {"shell:window|hide", [](const auto&, Window& w) { return null_reply(w.hide()); }},
      {"shell:window|set_size",
       [](const nlohmann::json& args, Window& w) -> Reply {
         const auto width = commands::read_number(args, "width", "shell:window|set_size");
         if (!width) return width.error();
         const auto height = commands::read_number(args, "height", "shell:window|set_size");
         if (!height) return height.error();
         return null_reply(w.set_content_size({*width, *height}));
       }},
  };
  return table;
}

}  // namespace

bool is_builtin_command(std::string_view name) { return name.starts_with("shell:"); }

bool is_allowed(const app::SecurityConfig& security, std::string_view window_label, bool local_page,
                std::string_view command) {
  if (!local_page) return false;
  return std::ranges::any_of(security.capabilities, [&](const app::Capability& capability) {
    const bool window_matches =
        std::ranges::find(capability.windows, window_label) != capability.windows.end();
    return window_matches &&
           std::ranges::any_of(capability.permissions, [&](const std::string& permission) {
             return permission_allows(permission, command);
           });
  });
}

Result<nlohmann::ordered_json> run_builtin_command(const app::SecurityConfig& security,
                                                   std::string_view window_label, bool local_page,
                                                   std::string_view name,
                                                   const nlohmann::json& args, Window& window) {
  const auto handler = handlers().find(name);
  if (handler == handlers().end()) {
    return make_error("unknown command `" + std::string(name) + "`");
  }
  if (!is_allowed(security, window_label, local_page, name)) {
    return make_error("command `" + std::string(name) + "` is not allowed for window `" +
                      std::string(window_label) + "`");
  }
  return handler->second(args, window);
}

}  // namespace velmora::shell
