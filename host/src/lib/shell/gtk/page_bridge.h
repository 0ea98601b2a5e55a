// The page bridge: a script injected before the page's own that installs window.velmora
// (invoke with a promised reply, listen), and the host side that answers its messages.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::shell::gtk {

inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kOrigin = "velmora://localhost";
inline constexpr const char* kMessageHandler = "velmora";

// The script that installs window.velmora.
const char* bridge_script();

// JavaScript that hands one event to the page's listeners.
std::string dispatch_script(std::string_view event, const nlohmann::ordered_json& payload);

// Whether a page address belongs to the program's own assets.
bool is_local_page(const char* uri);

}  // namespace velmora::shell::gtk
