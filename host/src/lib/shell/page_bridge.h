// The page bridge as the web view sees it: the program's own scheme, the script injected
// before the page's own that installs window.velmora (invoke with a promised reply, listen),
// and the script that hands a host event to the page. The same for every WebKit-based layer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kOrigin = "velmora://localhost";
inline constexpr const char* kMessageHandler = "velmora";

// The script that installs window.velmora.
const char* bridge_script();

// JavaScript that hands one event to the page's listeners.
std::string dispatch_script(std::string_view event, const nlohmann::ordered_json& payload);

// Whether a page address belongs to the program's own assets.
bool is_local_page(std::string_view uri);

// The path of an address on the program's own scheme, still percent-encoded, without query
// or fragment ("velmora://localhost/a/b.css?x" gives "/a/b.css"); empty for any other address.
std::string request_path(std::string_view uri);

}  // namespace velmora::shell
