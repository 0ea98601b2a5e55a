/*
 * Holds the JavaScript that installs window.velmora in each page and the host helpers that talk to
 * it. The page posts JSON commands to the message handler, listeners wait in a per-event map, and
 * dispatch_script calls back into that map by event name.
 */
#include "shell/gtk/page_bridge.h"

#include <cstring>

namespace velmora::shell::gtk {

const char* bridge_script() {
  // The script installs nothing if window.velmora already exists or the message handler is absent.
  // Dispatch loops over a copy of the handlers, so an unlisten made inside a handler is safe, and
  // one throwing handler does not stop the rest.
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

bool is_local_page(const char* uri) {
  // A null address is never counted as local.
  if (!uri) return false;
  const std::string prefix = std::string(kOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace velmora::shell::gtk
