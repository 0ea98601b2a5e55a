#include "app/run.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/context.h"
#include "app/self_updater.h"
#include "app/setup.h"
#include "commands/command_handler.h"
#include "desktop/command_line.h"
#include "desktop/instance_lock.h"
#include "desktop/library_pages.h"
#include "desktop/page_restart.h"
#include "shell/application.h"
#include "update_flow/update_status.h"
#include "update_flow/update_tasks.h"
#include "updater/process_runner.h"
#include "updater/update_trial.h"

namespace velmora::app {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kContextFailureStatus = 101;
// Heaps the C allocator may keep for the program's threads. By default each new thread that
// allocates gets a heap of its own, up to eight per core, and every heap keeps its own free
// and partly used pages; the host's threads (UI, D-Bus, the web engine's IPC, update tasks)
// allocate little and seldom at the same time, so two heaps serve them without contention.
constexpr int kMallocArenas = 2;

// The libraries that only the update check and install use: the HTTP client, its TLS and
// login back ends, signature checking and unpacking. Nothing else in the host calls them, so
// between two checks (a day apart) their pages are handed back; about 6 MiB, most of it the
// TLS library's code.
constexpr std::array<std::string_view, 16> kUpdaterLibraries{
    "libcurl", "libssl",     "libcrypto", "libgnutls", "libnettle", "libhogweed",
    "libgmp",  "libp11-kit", "libldap",   "liblber",   "libsasl2",  "librtmp",
    "libssh2", "libarchive", "libacl",    "libsodium"};

// Runs each update task on a thread of its own, like the tasks' default, and hands the
// updater's library pages back once no task is left running. A second thread waits for the
// task's thread to end: the TLS library cleans up its per-thread state as a thread exits,
// which would read its code back in right after it had been handed back.
void spawn_update_task(std::function<void()> task) {
  static std::atomic<int> running{0};
  // A task catches everything itself. Shared, so that the task's thread is still ours to
  // detach if the waiting thread cannot be started.
  auto worker = std::make_shared<std::thread>(std::move(task));
  running.fetch_add(1);
  try {
    std::thread([worker] {
      worker->join();
      if (running.fetch_sub(1) != 1) return;
      try {
        (void)desktop::page_out_libraries(kUpdaterLibraries);
      } catch (...) {
        // Out of memory reading the list of mappings: the pages simply stay.
      }
    }).detach();
  } catch (...) {
    worker->detach();
    running.fetch_sub(1);
    throw;
  }
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; the
// generated asset tables are large and this keeps their construction off a small stack.
Result<AppContext> build_context_on_thread() {
  struct Job {
    std::optional<Result<AppContext>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->result.emplace(build_app_context(compiled_config()));
        } catch (const std::exception& error) {
          job->result.emplace(make_error(error.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::cerr << "[velmora-widget] cannot start the context thread: "
              << std::generic_category().message(started) << "\n";
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Settles an update that a power loss, a logout or a crash interrupted, and counts a start of
// a version on trial, before anything that could crash runs. Replaces this process where the
// update needs another program to start instead.
updater::StartDecision settle_update_at_start(const std::filesystem::path& executable) {
  // The marker is this start's alone; nothing this program starts may inherit it.
  const char* marker = std::getenv(updater::kTrialChildVariable);
  const bool supervised = marker != nullptr && marker[0] != '\0';
  ::unsetenv(updater::kTrialChildVariable);
  const AppConfig config = compiled_config();
  if (!config.self_update) return {};
  auto decision = updater::decide_at_start(executable, config.package.version, supervised,
                                           updater::system_trial_seams());
  if (!decision.exec.empty()) {
    const Error error = updater::replace_process(decision.exec, {});
    std::cerr << "[velmora-widget] updater starting " << decision.exec.front()
              << " failed: " << error.message << "\n";
    decision.exec.clear();
  }
  return decision;
}

// A new version on trial has drawn its first view: the update is complete, and the card says
// once that it now runs the new version. Off the UI thread, since it removes the previous
// version's files; `app` is the gated application, safe to reach after the loop has ended.
void prove_update(const std::filesystem::path& executable, const std::string& version,
                  shell::App& app, update::UpdateState& state) {
  try {
    std::thread([executable, version, &app, &state] {
      try {
        const Result<bool> proven =
            updater::prove_trial(executable, version, updater::system_trial_seams());
        if (!proven) {
          updater::UpdateLog::standard().line("completing the update failed: " +
                                              proven.error().message);
        } else if (*proven) {
          update::emit_update_status(app, state, "no_update",
                                     "Velmora Widget was updated to version " + version + ".",
                                     std::nullopt, std::nullopt);
        }
      } catch (...) {
        // The next start completes it.
      }
    }).detach();
  } catch (...) {
    // No thread: the next start completes it.
  }
}

[[noreturn]] void end_process(int status) {
  // Update tasks may still be running on detached threads; they end with the process
  // rather than racing static destructors.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int watch_update_trial(const char* bundle_executable) {
  const auto outcome =
      updater::watch_trial(executable_path(), bundle_executable, updater::system_trial_seams());
  if (outcome.exit_status) return *outcome.exit_status;
  const Error error = updater::replace_process(outcome.exec, {updater::kTrialChildVariable});
  std::cerr << "[velmora-widget] updater starting the widget failed: " << error.message << "\n";
  return 1;
}

void run() {
  const std::filesystem::path executable = executable_path();
  const updater::StartDecision update_start = settle_update_at_start(executable);
  // Before any thread starts, so that no thread has been given a heap of its own yet.
  mallopt(M_ARENA_MAX, kMallocArenas);
  auto update_state = std::make_unique<update::UpdateState>();

  auto context = build_context_on_thread();
  if (!context) {
    std::cerr << "[velmora-widget] creating the application context failed: "
              << context.error().message << "\n";
    end_process(kContextFailureStatus);
  }

  std::unique_ptr<update::UpdateTasks> updates;
  const updater::UpdaterConfig& updater_config = context->config.updater;
  const std::string version = context->config.package.version;

  const AppConfig& config = context->config;
  shell::AppDefinition definition;
  definition.package = config.package;
  definition.windows = config.windows;
  definition.security = config.security;
  definition.resources = [assets = context->assets](std::string_view path) {
    std::optional<shell::PageResource> resource;
    if (auto asset = assets->lookup(path)) {
      resource = shell::PageResource{std::move(asset->bytes), std::move(asset->mime_type)};
    }
    return resource;
  };
  definition.icon_rgba = context->icon_rgba;
  definition.icon_size = assets::kIconSize;
  definition.executable_path = executable;
  definition.relaunch_command = [executable] { return updater::relaunch_command(executable); };
  // The application as the setup hook received it (behind its gate), for work started later.
  shell::App* running_app = nullptr;
  definition.setup = [&](shell::App& app) -> Status {
    running_app = &app;
    updates = std::make_unique<update::UpdateTasks>(update::UpdateTaskServices{
        .app = app,
        .state = *update_state,
        .current_version = version,
        .make_updater =
            [&updater_config, version, executable](updater::UpdateLog& log) {
              return make_self_updater(updater_config, version, executable, log);
            },
        .spawn = &spawn_update_task,
        .declined_version = update_start.declined_version,
    });
    // After a rollback, the update panel says once which version failed and which was kept;
    // cached before the page asks for it and before the start-up check runs.
    if (update_start.rollback_message) {
      update::emit_update_status(app, *update_state, "error",
                                 "Could not install update: " + *update_start.rollback_message,
                                 std::nullopt, std::nullopt);
    }
    Status status = setup(app, *context, *updates);
    // The window and tray icons are made by now; the full-size icon is not read again.
    if (status) (void)release_icon_pages();
    return status;
  };
  const shell::LogicalSize full_view{config.main_window().width, config.main_window().height};
  const bool on_trial = update_start.on_trial;
  bool first_view_seen = false;
  definition.command_handler = [&, full_view, on_trial](std::string_view name,
                                                        const nlohmann::json& args,
                                                        shell::Window& window) {
    // The page sets its height once it has drawn its first view: the sign that a new version
    // on trial runs here.
    if (on_trial && !first_view_seen && name == "set_height" && running_app != nullptr) {
      first_view_seen = true;
      prove_update(executable, version, *running_app, *update_state);
    }
    commands::CommandContext command_context{window, *update_state, *updates, full_view,
                                             context->config.self_update};
    return commands::handle_command(name, args, command_context);
  };

  const std::string main_label = config.main_window().label;
  definition.on_second_start = [main_label](shell::App& app) {
    // Fire-and-forget, like every window request the host makes itself.
    if (shell::Window* window = app.window(main_label)) {
      (void)window->show();
      (void)window->focus();
    }
  };
  // Held until the process ends; an exec for the relaunch closes it, so the new program can
  // take it.
  std::optional<desktop::InstanceLock> instance_lock;
  definition.claim_instance_without_bus = [&instance_lock] {
    std::cerr << "[velmora-widget] no session bus; a lock file keeps this widget the only one\n";
    auto lock = desktop::InstanceLock::try_acquire(desktop::instance_lock_file());
    if (!lock) {
      // A lock that cannot be taken at all must not keep the widget from starting.
      std::cerr << "[velmora-widget] cannot take the instance lock: " << lock.error().message
                << "\n";
      return true;
    }
    if (!lock->has_value()) return false;
    instance_lock = std::move(*lock);
    return true;
  };
  definition.no_display_message = [] {
    return desktop::no_display_message(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  };
  definition.on_page_ended = [policy =
                                  desktop::PageRestartPolicy()](std::string_view reason) mutable {
    const auto delay = policy.on_page_ended(desktop::PageRestartPolicy::Clock::now());
    std::cerr << desktop::page_ended_message(reason, policy.streak(), delay) << std::flush;
    return delay;
  };

  int status = 1;
  try {
    status = shell::run_application(definition);
  } catch (const std::exception& error) {
    std::cerr << "[velmora-widget] running the application failed: " << error.what() << "\n";
  }
  end_process(status);
}

}  // namespace velmora::app
