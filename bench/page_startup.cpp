// Loads the page from app/ into the system web view several times and lets the page
// report its own start-up work (performance.now() around the page script), so the
// figure comes from the real engine rather than a DOM emulation. A script of the loader's
// own also times the work that the page leaves for just after its start-up.
// Usage: page_startup <app-dir> <data-dir> [runs]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Run {
  int left = 0;
};

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* run = static_cast<Run*>(data);
  // Let the page's timers and the console flush before the next load.
  g_timeout_add(
      300,
      [](gpointer v) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(v);
        auto* run = static_cast<Run*>(g_object_get_data(G_OBJECT(view), "run"));
        if (--run->left <= 0) {
          gtk_main_quit();
        } else {
          webkit_web_view_reload_bypass_cache(view);
        }
        return G_SOURCE_REMOVE;
      },
      view);
  (void)run;
}

}  // namespace

// Times the work that the page script hands to a zero-delay timer while the document is
// still loading: what it leaves for just after its start-up.
constexpr char kDeferredProbe[] = R"JS(
(() => {
  const later = window.setTimeout;
  window.setTimeout = (fn, delay, ...args) => {
    if (delay || typeof fn !== "function" || document.readyState !== "loading") {
      return later(fn, delay, ...args);
    }
    return later(() => {
      const start = performance.now();
      fn(...args);
      console.info(`deferred work took ${(performance.now() - start).toFixed(2)} ms`);
    });
  };
})();
)JS";

int main(int argc, char** argv) {
  if (argc < 3) {
    g_printerr("usage: %s <app-dir> <data-dir> [runs]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Run run{argc > 3 ? std::atoi(argv[3]) : 10};

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", argv[2], "base-cache-directory", argv[2], nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* probe =
      webkit_user_script_new(kDeferredProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 350, 420);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  g_object_set_data(G_OBJECT(view), "run", &run);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  std::unique_ptr<gchar, GFreeDeleter> path(g_build_filename(argv[1], "index.html", nullptr));
  std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.get());
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}
