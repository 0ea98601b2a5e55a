#include "shell/gtk/gtk_app.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/app_gate.h"
#include "shell/gtk/engine_environment.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/page_bridge.h"

namespace velmora::shell::gtk {

namespace {

// Runs `fn` on the UI thread: at once when called there, otherwise queued to the loop.
template <class Fn>
void on_ui_thread(Fn fn) {
  auto task = std::make_unique<Fn>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Fn*>(data))();
        } catch (const std::exception& error) {
          std::cerr << "[velmora-widget] UI task failed: " << error.what() << "\n";
        } catch (...) {
          std::cerr << "[velmora-widget] UI task failed\n";
        }
        return G_SOURCE_REMOVE;
      },
      task.release(), [](gpointer data) { std::unique_ptr<Fn> owned(static_cast<Fn*>(data)); });
}

// Start-up (GTK's theme, the web context, the window and tray icons, the first update check)
// leaves freed memory scattered through the C heap, where the allocator keeps it for reuse
// that an idle widget never makes. A short while after the page's first load, when start-up
// work is over, the free pages go back to the system (about 2 MiB of the host's memory).
constexpr guint kTrimDelaySeconds = 2;

void trim_heap_after_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(
      view, reinterpret_cast<gpointer>(&trim_heap_after_first_load), nullptr);
  g_timeout_add_seconds(
      kTrimDelaySeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

GtkShellApp::GtkShellApp(const AppDefinition& definition)
    : definition_(definition),
      router_(definition.security, definition.package, *this, definition.command_handler,
              definition.resources) {
  // The page's local storage lives in the user's data directory so that preferences and
  // events written in one run are there in the next.
  const char* folder = definition.package.package_name.c_str();
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), folder, nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), folder, nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // One small local page: no browser caches, one web process.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kScheme).c_str(),
                                         &GtkShellApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // A secure origin of its own keeps local storage available and persistent for the page.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());

  const int size = definition.icon_size;
  if (size > 0 && definition.icon_rgba.size() == static_cast<std::size_t>(size) * size * 4) {
    GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_data(definition.icon_rgba.data(),
                                                        GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                        size * 4, nullptr, nullptr));
    // Window managers copy the icon into an X property; a 4 MiB one is wasted there.
    window_icon_.reset(gdk_pixbuf_scale_simple(full.get(), 128, 128, GDK_INTERP_BILINEAR));
  }
}

GtkShellApp::~GtkShellApp() {
  if (monitors_idle_ != 0) g_source_remove(monitors_idle_);
  if (on_monitors_changed_) {
    if (GdkDisplay* display = gdk_display_get_default()) {
      g_signal_handlers_disconnect_by_data(display, this);
      g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), this);
    }
  }
}

void GtkShellApp::create_windows() {
  // Dialogs of the program (the About dialog's logo among them) show the program's icon.
  if (window_icon_) gtk_window_set_default_icon(window_icon_.get());
  for (const auto& config : definition_.windows) {
    if (!config.create) continue;
    Page page;
    page.content_manager.reset(webkit_user_content_manager_new());
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(page.content_manager.get(), script);
    webkit_user_script_unref(script);  // the content manager holds its own reference
#ifdef VELMORA_E2E_HOOKS
    // Test builds only: the end-to-end tests drive the page's bridge from a script file.
    if (const char* probe_path = std::getenv("VELMORA_E2E_SCRIPT")) {
      gchar* probe = nullptr;
      if (g_file_get_contents(probe_path, &probe, nullptr, nullptr)) {
        GCharPtr owned(probe);
        WebKitUserScript* probe_script =
            webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(page.content_manager.get(), probe_script);
        webkit_user_script_unref(probe_script);
      }
    }
#endif
    g_signal_connect(page.content_manager.get(), "script-message-with-reply-received::velmora",
                     G_CALLBACK(&GtkShellApp::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        page.content_manager.get(), kMessageHandler, nullptr);
    page.window = std::make_unique<GtkShellWindow>(
        config, context_.get(), page.content_manager.get(), [this] { window_destroyed(); });
    page.window->set_icon(window_icon_.get());
    const std::string url = std::string(kOrigin) + "/" + config.url;
    g_signal_connect(page.window->web_view(), "load-changed",
                     G_CALLBACK(&trim_heap_after_first_load), nullptr);
    webkit_web_view_load_uri(page.window->web_view(), url.c_str());
    page.restart_watch =
        std::make_unique<PageRestartWatch>(page.window->web_view(), url, definition_.on_page_ended);
    // A window just created is alive, so showing it cannot fail.
    if (config.visible) (void)page.window->show();
    pages_.push_back(std::move(page));
  }
}

Window* GtkShellApp::window(std::string_view label) {
  for (auto& page : pages_) {
    if (page.window->alive() && page.window->label() == label) return page.window.get();
  }
  return nullptr;
}

std::vector<Monitor> GtkShellApp::monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // GDK gives the geometry in application (logical) pixels.
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({{static_cast<double>(geometry.x), static_cast<double>(geometry.y)},
                        geometry.width * scale,
                        geometry.height * scale,
                        static_cast<double>(scale),
                        gdk_monitor_is_primary(monitor) != FALSE});
  }
  return monitors;
}

void GtkShellApp::on_monitors_changed(std::function<void()> handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (!on_monitors_changed_) {
    g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added_or_removed), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitor_added_or_removed), this);
    // A monitor moved or resized is reported by the screen only.
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                     G_CALLBACK(on_monitors_moved), this);
  }
  on_monitors_changed_ = std::move(handler);
}

void GtkShellApp::on_monitor_added_or_removed(GdkDisplay*, GdkMonitor*, gpointer self) {
  static_cast<GtkShellApp*>(self)->monitors_changed_soon();
}

void GtkShellApp::on_monitors_moved(GdkScreen*, gpointer self) {
  static_cast<GtkShellApp*>(self)->monitors_changed_soon();
}

void GtkShellApp::monitors_changed_soon() {
  // One unplug raises several signals; the handler runs once they are all in.
  if (monitors_idle_ != 0) return;
  monitors_idle_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkShellApp*>(data);
        app->monitors_idle_ = 0;
        try {
          if (app->on_monitors_changed_) app->on_monitors_changed_();
        } catch (const std::exception& error) {
          std::cerr << "[velmora-widget] after a monitor change: " << error.what() << "\n";
        } catch (...) {
          std::cerr << "[velmora-widget] after a monitor change: unknown failure\n";
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  on_ui_thread([this, script = dispatch_script(event, payload)] {
    for (auto& page : pages_) {
      if (!page.window->alive()) continue;
      webkit_web_view_evaluate_javascript(page.window->web_view(), script.c_str(), -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkShellApp::quit_loop() {
  if (quitting_.exchange(true)) return;
  on_ui_thread([] {
    if (GApplication* application = g_application_get_default()) g_application_quit(application);
  });
}

void GtkShellApp::exit(int status) {
  exit_status_ = status;
  quit_loop();
}

void GtkShellApp::restart() {
  restart_requested_ = true;
  quit_loop();
}

Status GtkShellApp::create_tray(TraySpec tray_spec) {
  auto tray = GtkTray::create(std::move(tray_spec), definition_.package.package_name);
  if (!tray) return tray.error();
  tray_ = std::move(tray.value());
  // The tray's menu is the windows' own menu too: on a desktop with no tray host it is the
  // only way to About, updates, start at login, hiding and quitting.
  for (auto& page : pages_) {
    page.window->set_card_menu([this](GtkWidget* view, GdkEvent* trigger, bool at_pointer) {
      if (tray_) tray_->popup(view, trigger, at_pointer);
    });
  }
  return Status::success();
}

Status GtkShellApp::set_accessory_activation_policy() {
  for (auto& page : pages_) page.window->set_skip_taskbar(true);
  return Status::success();
}

void GtkShellApp::window_destroyed() {
  // Closing the last window ends the program; the tray icon does not keep it alive.
  for (const auto& page : pages_) {
    if (page.window->alive()) return;
  }
  quit_loop();
}

void GtkShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<GtkShellApp*>(self)->serve(request);
  } catch (...) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset request failed"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

void GtkShellApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto asset = router_.resource(uri ? uri : "");
  if (!asset) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto size = static_cast<gssize>(asset->bytes.size());
  GBytesPtr bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GtkShellWindow* GtkShellApp::window_for(WebKitUserContentManager* manager) {
  for (auto& page : pages_) {
    if (page.content_manager.get() == manager && page.window->alive()) return page.window.get();
  }
  return nullptr;
}

gboolean GtkShellApp::on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self) {
  // Carries the message text to the router and its answer back; every decision is the
  // router's.
  try {
    auto* app = static_cast<GtkShellApp*>(self);
    GtkShellWindow* window = app->window_for(manager);
    if (!window) {
      webkit_script_message_reply_return_error_message(reply, "the window is closed");
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    const char* url = webkit_web_view_get_uri(window->web_view());
    const Result<std::string> answer =
        app->router_.answer({text ? text.get() : "", url ? url : "", window->label(), *window});
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
      return TRUE;
    }
    GObjectPtr<JSCValue> value(
        jsc_value_new_string(jsc_value_get_context(message), answer->c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "command failed");
  }
  return TRUE;
}

}  // namespace velmora::shell::gtk

namespace velmora::shell {

namespace {

// What the "activate" handler needs: a start of the program in this session other than
// this process's own asks the running widget to come forward.
using gtk::GErrorPtr;
using gtk::GObjectPtr;

struct Activation {
  const AppDefinition& definition;
  App& app;
  bool own_start_seen = false;
};

void on_activate(GApplication*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  try {
    // The first activation is this process's own start, which the setup hook has handled.
    if (!activation->own_start_seen) {
      activation->own_start_seen = true;
      return;
    }
    if (activation->definition.on_second_start)
      activation->definition.on_second_start(activation->app);
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] bringing the widget forward failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "[velmora-widget] bringing the widget forward failed\n";
  }
}

// Gives up the application id on the session bus at once, so that the program started in
// this process's place by a relaunch finds it free and becomes the one instance. (The
// connection would drop it as well when it closes, but only once the bus has noticed.)
void release_instance_name(GDBusConnection* bus, const std::string& app_id) {
  if (!bus || app_id.empty()) return;
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (reply) g_variant_unref(reply);
  if (error)
    std::cerr << "[velmora-widget] releasing the application id failed: " << error->message << "\n";
  (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
}

}  // namespace

int run_application(const AppDefinition& definition) {
  using gtk::GtkShellApp;
  // Only X11 lets a client place itself and stay above other windows; on a Wayland session
  // GDK's X11 backend (XWayland) is used.
  gdk_set_allowed_backends("x11");
  // The window's class (WM_CLASS, both halves) is the application id, the name of the
  // desktop entry and of its StartupWMClass, so docks and task switchers tie the window to
  // the entry. GTK's start-up derives a capitalised class from the program name, so the class
  // is set once it has run.
  const std::string& app_id = definition.package.identifier;
  if (!app_id.empty()) g_set_prgname(app_id.c_str());
  gtk::prepare_engine_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    const std::string message =
        definition.no_display_message ? definition.no_display_message() : "cannot open a display";
    std::cerr << "[velmora-widget] running the application failed: " << message << "\n";
    return 1;
  }
  if (!app_id.empty()) gdk_set_program_class(app_id.c_str());

  // This thread owns the main context from here until the process ends, also after the loop
  // has ended. Another thread's g_main_context_invoke then always queues its work for this
  // thread; with the context free it would run the work itself, on the wrong thread.
  g_main_context_acquire(nullptr);

  const bool valid_id = !app_id.empty() && g_application_id_is_valid(app_id.c_str());
  GObjectPtr<GtkApplication> gtk_application(
      gtk_application_new(valid_id ? app_id.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
  GApplication* application = G_APPLICATION(gtk_application.get());
  GError* raw_error = nullptr;
  if (!g_application_register(application, nullptr, &raw_error)) {
    // The bus is there but would not take the id: run as if there were none.
    GErrorPtr error(raw_error);
    std::cerr << "[velmora-widget] cannot claim the application id on the session bus: "
              << error->message << "\n";
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
    raw_error = nullptr;
    if (!g_application_register(application, nullptr, &raw_error)) {
      GErrorPtr again(raw_error);
      std::cerr << "[velmora-widget] running the application failed: " << again->message << "\n";
      return 1;
    }
  }
  if (g_application_get_is_remote(application)) {
    // Another widget runs in this session: it shows and focuses itself, this start ends.
    // Run with no arguments, a remote instance only sends the activation and waits until it
    // has left.
    (void)g_application_run(application, 0, nullptr);
    std::cout << "[velmora-widget] already running; the running widget was brought forward\n";
    return 0;
  }
  GObjectPtr<GDBusConnection> bus;
  if (GDBusConnection* connection = g_application_get_dbus_connection(application)) {
    bus.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  } else if (definition.claim_instance_without_bus && !definition.claim_instance_without_bus()) {
    std::cout << "[velmora-widget] already running\n";
    return 0;
  }

  GtkShellApp app(definition);
  // The program, its tray handlers and its update tasks reach the application through the
  // gate, which is shut before the application is destroyed.
  AppGate gate(app);
  app.create_windows();
  if (definition.setup) {
    const Status setup = definition.setup(gate);
    if (!setup) {
      // A task the setup started before it failed must not reach the application after it.
      gate.close();
      std::cerr << "[velmora-widget] setup failed: " << setup.error().message << "\n";
      return 1;
    }
  }
  Activation activation{definition, gate};
  g_signal_connect(application, "activate", G_CALLBACK(&on_activate), &activation);
  // The windows are the program's own, not the GApplication's: it ends on Quit, on the last
  // window's close or for a relaunch, each of which quits the application.
  g_application_hold(application);
  (void)g_application_run(application, 0, nullptr);
  gate.close();

  std::fflush(nullptr);
  if (app.restart_requested()) {
    release_instance_name(bus.get(), app_id);
    // By default the installed bundle's executable, which an update has just replaced; the
    // program may name another command (the previous version watching the new one start).
    std::vector<std::string> command;
    try {
      if (definition.relaunch_command) command = definition.relaunch_command();
    } catch (const std::exception& error) {
      std::cerr << "[velmora-widget] choosing the relaunch failed: " << error.what() << "\n";
    }
    if (command.empty()) command = {definition.executable_path.string()};
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror("[velmora-widget] relaunch failed");
    return 1;
  }
  return app.exit_status();
}

}  // namespace velmora::shell
