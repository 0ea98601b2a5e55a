/*
 * Dispatches a page request by exact command name. Window commands act on the requesting window
 * held in the context, and update commands act on its update state and launcher. An argument that
 * cannot be read becomes a failure reply before its command runs. An unknown name yields nothing,
 * which leaves the request to the caller.
 */
#include "commands/command_handler.h"

#include "commands/window_commands.h"

namespace velmora::commands {

using shell::null_reply;
using shell::read_bool;
using shell::read_number;
using shell::Reply;

std::optional<Reply> handle_command(std::string_view name, const nlohmann::json& args,
                                    CommandContext& context) {
  if (name == "start_drag") return null_reply(start_drag(context.window));
  if (name == "close_window") return null_reply(close_window(context.window));
  if (name == "toggle_always_on_top") {
    const auto pinned = read_bool(args, "isPinned", name);
    if (!pinned) return Reply(pinned.error());
    return null_reply(toggle_always_on_top(context.window, *pinned));
  }
  if (name == "resize_window") {
    const auto concise = read_bool(args, "isConcise", name);
    if (!concise) return Reply(concise.error());
    return null_reply(resize_window(context.window, *concise, context.full_view));
  }
  if (name == "set_height") {
    const auto height = read_number(args, "height", name);
    if (!height) return Reply(height.error());
    return null_reply(set_height(context.window, *height));
  }
  if (name == "get_update_status") return update::get_update_status(context.update_state);
  // get_update_status is answered above this check, so a build without self-update still reports
  // status; only checking and installing are refused.
  if (!context.self_update && (name == "check_for_updates" || name == "install_update")) {
    return Reply(make_error(std::string(kSelfUpdateOff)));
  }
  if (name == "check_for_updates") {
    const auto quiet = read_bool(args, "quiet", name);
    if (!quiet) return Reply(quiet.error());
    // The reply is null once check_for_updates returns; any outcome of the check is not part of
    // this reply.
    context.updates.check_for_updates(*quiet);
    return nlohmann::ordered_json(nullptr);
  }
  if (name == "install_update") {
    context.updates.install_update();
    return nlohmann::ordered_json(nullptr);
  }
  return std::nullopt;
}

}  // namespace velmora::commands
