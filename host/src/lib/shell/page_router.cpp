/*
 * Turns each page message into a reply. route parses and checks the request, then hands built-in
 * commands to the capability check and the program's own commands to commands_. answer turns the
 * outcome, or anything thrown, into reply text or failure text. resource serves only addresses on
 * the program's own scheme.
 */
#include "shell/page_router.h"

#include <exception>
#include <utility>

#include "shell/builtin_commands.h"
#include "shell/page_bridge.h"

namespace velmora::shell {

PageRouter::PageRouter(const SecurityConfig& security, const PackageInfo& package, App& app,
                       CommandHandler commands, ResourceLookup resources)
    : security_(security),
      package_(package),
      app_(app),
      commands_(std::move(commands)),
      resources_(std::move(resources)) {}

Result<std::string> PageRouter::answer(const PageMessage& message) const {
  try {
    Reply reply = route(message);
    if (!reply) return reply.error();
    return reply->dump();
  } catch (const std::exception& error) {
    return make_error(std::string("command failed: ") + error.what());
  } catch (...) {
    return make_error("command failed");
  }
}

Reply PageRouter::route(const PageMessage& message) const {
  // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
  const auto request = nlohmann::json::parse(message.text, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
      !request["command"].is_string()) {
    return make_error("malformed command request");
  }
  const std::string name = request["command"].get<std::string>();
  // A request with no args gets an empty object.
  const nlohmann::json args = request.value("args", nlohmann::json::object());
  const bool local = is_local_page(message.page_url);

  // Built-in commands are checked before the remote-page rule: their capability check receives
  // `local` and decides for itself.
  if (is_builtin_command(name)) {
    return run_builtin_command(security_, message.window_label, local, name, args, message.window,
                               {package_, app_});
  }
  // The program's own commands act on the widget and start updates: only its own page may
  // ask for them.
  if (!local) return make_error("command `" + name + "` is not allowed for a remote page");
  if (auto handled = commands_(name, args, message.window)) return std::move(*handled);
  return make_error("unknown command `" + name + "`");
}

std::optional<PageResource> PageRouter::resource(std::string_view url) const {
  // The bare origin is let through as well, and request_path gives it an empty path.
  if (!is_local_page(url) && url != kOrigin) return std::nullopt;
  return resources_(request_path(url));
}

}  // namespace velmora::shell
