// Brings a web view's page back when the web engine's page process ends unexpectedly (killed,
// crashed, out of memory): without this the window stays on screen with a dead page that no
// longer counts, draws or answers clicks. The page is loaded again after the pause that
// `on_ended` chooses; its local storage lives in the data directory and is left as it is.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/gtk/glib_handles.h"

namespace velmora::shell::gtk {

class PageRestartWatch {
 public:
  using EndedHandler = std::function<std::chrono::milliseconds(std::string_view reason)>;

  // Watches `web_view` and loads `url` into it again after its page process ended. A
  // reference to the view is kept; once the view is destroyed (its window closed) nothing more
  // is loaded.
  PageRestartWatch(WebKitWebView* web_view, std::string url, EndedHandler on_ended);
  ~PageRestartWatch();
  PageRestartWatch(const PageRestartWatch&) = delete;
  PageRestartWatch& operator=(const PageRestartWatch&) = delete;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_view_destroyed(WebKitWebView*, gpointer self);
  static gboolean on_timeout(gpointer self);
  void cancel_reload();
  void terminated(WebKitWebProcessTerminationReason reason);

  GObjectPtr<WebKitWebView> web_view_;
  std::string url_;
  EndedHandler on_ended_;
  bool view_destroyed_ = false;
  guint reload_source_ = 0;
};

}  // namespace velmora::shell::gtk
