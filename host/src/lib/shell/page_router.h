// Everything a page asks of the host, decided without any platform call: which command a
// page message names, whether that page may run it, what it answers, and which of the
// program's files an address on the program's own scheme names. A platform layer only
// carries the message text and the reply between its web view and this router.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/command_io.h"
#include "shell/settings.h"
#include "shell/shell.h"

namespace velmora::shell {

// The program's own commands: nothing for a name it does not know.
using CommandHandler = std::function<std::optional<Reply>(
    std::string_view name, const nlohmann::json& args, Window& window)>;

// One of the program's files, as the web view receives it.
struct PageResource {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// The file for a path on the program's own scheme (still percent-encoded), or nothing.
using ResourceLookup = std::function<std::optional<PageResource>(std::string_view path)>;

// One message from a page: the text the bridge posted, the address of the page that posted
// it, and the window showing that page.
struct PageMessage {
  std::string_view text;
  std::string_view page_url;
  std::string_view window_label;
  Window& window;
};

class PageRouter {
 public:
  PageRouter(const SecurityConfig& security, const PackageInfo& package, App& app,
             CommandHandler commands, ResourceLookup resources);

  // The reply to one message, as the JSON text the page's promise resolves with, or the
  // failure text it rejects with: a malformed request, a built-in command the capabilities do
  // not grant, any command from a remote page, an unknown command, or the command's own
  // failure. Nothing thrown escapes.
  Result<std::string> answer(const PageMessage& message) const;

  // The file for an address on the program's own scheme; nothing for any other address or
  // when even the page document is missing.
  std::optional<PageResource> resource(std::string_view url) const;

 private:
  Reply route(const PageMessage& message) const;

  const SecurityConfig& security_;
  const PackageInfo& package_;
  App& app_;
  CommandHandler commands_;
  ResourceLookup resources_;
};

}  // namespace velmora::shell
