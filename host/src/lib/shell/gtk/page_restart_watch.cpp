#include "shell/gtk/page_restart_watch.h"

#include <exception>
#include <iostream>

namespace velmora::shell::gtk {

namespace {

// Why the page process ended, in the words of the log line; none for an end the program
// asked for itself.
const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return nullptr;
  }
  return "ended";
}

}  // namespace

PageRestartWatch::PageRestartWatch(WebKitWebView* web_view, std::string url, EndedHandler on_ended)
    : web_view_(WEBKIT_WEB_VIEW(g_object_ref(web_view))),
      url_(std::move(url)),
      on_ended_(std::move(on_ended)) {
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(&PageRestartWatch::on_terminated),
                   this);
  g_signal_connect(web_view, "destroy", G_CALLBACK(&PageRestartWatch::on_view_destroyed), this);
}

PageRestartWatch::~PageRestartWatch() {
  cancel_reload();
  g_signal_handlers_disconnect_by_data(web_view_.get(), this);
}

void PageRestartWatch::cancel_reload() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  reload_source_ = 0;
}

void PageRestartWatch::on_view_destroyed(WebKitWebView*, gpointer self) {
  auto* watch = static_cast<PageRestartWatch*>(self);
  watch->view_destroyed_ = true;
  watch->cancel_reload();
}

void PageRestartWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
  try {
    static_cast<PageRestartWatch*>(self)->terminated(reason);
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] bringing the page back failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "[velmora-widget] bringing the page back failed\n";
  }
}

void PageRestartWatch::terminated(WebKitWebProcessTerminationReason reason) {
  const char* why = reason_text(reason);
  if (why == nullptr || view_destroyed_) return;
  // Should the engine report a second end before the page was loaded again, the load
  // already planned stands.
  if (reload_source_ != 0) return;
  const std::chrono::milliseconds delay =
      on_ended_ ? on_ended_(why) : std::chrono::milliseconds::zero();
  reload_source_ =
      g_timeout_add(static_cast<guint>(delay.count()), &PageRestartWatch::on_timeout, this);
}

gboolean PageRestartWatch::on_timeout(gpointer self) {
  auto* watch = static_cast<PageRestartWatch*>(self);
  watch->reload_source_ = 0;
  // A load starts a new page process for the view.
  webkit_web_view_load_uri(watch->web_view_.get(), watch->url_.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::shell::gtk
