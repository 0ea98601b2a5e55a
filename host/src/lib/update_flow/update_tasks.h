// The check and install tasks behind check_for_updates and install_update: each call starts
// one background task that drives the updater, reports every step as an update status and
// writes one log line per step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"
#include "update_flow/update_launcher.h"
#include "update_flow/update_status.h"
#include "updater/update_log.h"
#include "updater/updater.h"

namespace velmora::update {

// Everything the tasks use from the outside, so tests can run them inline, script the
// updater, read the log lines, skip the real pause before the relaunch and set the time.
struct UpdateTaskServices {
  // Makes an updater whose installation writes its log lines to the tasks' own log.
  using UpdaterFactory =
      std::function<Result<std::unique_ptr<updater::Updater>>(updater::UpdateLog& log)>;
  using SleepFn = std::function<void(std::chrono::milliseconds)>;
  using SpawnFn = std::function<void(std::function<void()>)>;
  using ClockFn = std::function<std::chrono::steady_clock::time_point()>;

  shell::App& app;
  UpdateState& state;
  std::string current_version;  // e.g. "1.0.9"
  UpdaterFactory make_updater;
  std::ostream& out = std::cout;  // log lines without "failed"
  std::ostream& err = std::cerr;  // log lines reporting a failure
  // Default: std::this_thread::sleep_for.
  SleepFn sleep = nullptr;
  // Runs one task in the background. Default: a detached std::thread.
  SpawnFn spawn = nullptr;
  // Default: std::chrono::steady_clock::now.
  ClockFn clock = nullptr;
  // A version that was installed here and rolled back because it did not run: quiet checks
  // do not offer it again (a check the user asks for still does, and a newer one is offered
  // as usual).
  std::optional<std::string> declined_version = std::nullopt;
};

// The pause between the "restarting" report and the relaunch, so the page can show it.
inline constexpr std::chrono::milliseconds kRelaunchDelay{900};

// While the download's percentage stands still or is unknown, "downloading" reports are
// sent at most this often; every change of the percentage is still sent at once.
inline constexpr std::chrono::milliseconds kDownloadReportInterval{100};

// Must outlive every task it starts: the host keeps it for the program's life.
class UpdateTasks final : public UpdateLauncher {
 public:
  explicit UpdateTasks(UpdateTaskServices services);

  void check_for_updates(bool quiet) override;
  // While an install is running a further call joins it instead of starting a second
  // replacement of the bundle: it re-sends the running install's latest report and returns.
  // The install keeps the bundle to itself from the moment it is requested until it fails,
  // or for good once it has asked for the relaunch.
  void install_update() override;

  // The bodies of the two tasks, run on the calling thread.
  void run_check(bool quiet);
  void run_install();

 private:
  void log(std::string_view line) { log_.line(line); }
  void report(std::string_view status, std::string message,
              std::optional<std::string> version = std::nullopt,
              std::optional<std::uint8_t> progress = std::nullopt,
              std::optional<std::string> notes = std::nullopt);
  // Reports of the running install; remembered so a joining request can repeat the latest.
  void report_install(std::string_view status, std::string message,
                      std::optional<std::string> version = std::nullopt,
                      std::optional<std::uint8_t> progress = std::nullopt);
  // Returns true when the install finished by asking for the relaunch.
  bool install_steps();
  void spawn(std::function<void()> task);
  // Runs a task body so that nothing it throws leaves the thread.
  static void last_guard(const std::function<void()>& body) noexcept;

  UpdateTaskServices services_;
  updater::UpdateLog log_{services_.out, services_.err};

  // Guards install_running_ and last_install_report_, and is held while an install report
  // is sent so that a joining request's repeat never overtakes a newer report.
  std::mutex install_mutex_;
  bool install_running_ = false;
  std::optional<UpdateStatusPayload> last_install_report_;
};

}  // namespace velmora::update
