/*
 * Builds the JavaScript that runs on both sides of the page bridge, and reads addresses on the
 * program's own scheme: whether one is a local page, and its asset path.
 */
#include "shell/page_bridge.h"

namespace velmora::shell {

const char* bridge_script() {
  // A second run leaves the first install untouched, and a page without the velmora message
  // handler gets no window.velmora. A listener is registered with the host before it is stored.
  // Dispatch walks a copy of the handlers, so one that unsubscribes during the call changes
  // nothing, and a handler that throws is logged without stopping the rest.
  return R"js((() => {
  if (window.velmora) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velmora;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (command, args = {}) =>
    handler.postMessage(JSON.stringify({ command, args })).then(
      (reply) => JSON.parse(reply),
      (error) => { throw (error && error.message !== undefined ? error.message : String(error)); });
  const listen = async (event, handler) => {
    await invoke("shell:event|listen", { event });
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return async () => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
      await invoke("shell:event|unlisten", { event, id });
    };
  };
  Object.defineProperty(window, "__velmoraDispatch", {
    value: (event, payload) => {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const handler of [...forEvent.values()]) {
        try { handler({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, "velmora", { value: Object.freeze({ invoke, listen }) });
})();)js";
}

std::string dispatch_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // Both values travel as JSON literals, so no text from a payload is ever run as code.
  return "window.__velmoraDispatch && window.__velmoraDispatch(" +
         nlohmann::json(std::string(event)).dump() + ", " + payload.dump() + ");";
}

bool is_local_page(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.substr(kOrigin.size()).starts_with('/');
}

std::string request_path(std::string_view uri) {
  // The raw path, still percent-encoded: the asset lookup decodes it exactly once.
  if (!uri.starts_with(kOrigin)) return {};
  uri.remove_prefix(kOrigin.size());
  // When there is no query or fragment, npos keeps the rest of the address; the bare origin gives
  // an empty path.
  return std::string(uri.substr(0, uri.find_first_of("?#")));
}

}  // namespace velmora::shell
