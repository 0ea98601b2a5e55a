#include "update_flow/update_tasks.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "common/text.h"

namespace velmora::update {
namespace {

constexpr const char* kUpToDate = "Velmora Widget is up to date.";

constexpr std::uint64_t kProgressCap = 100;
constexpr std::uint64_t kLogStep = 25;

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Percentage of `downloaded` out of `total` (not 0), rounded down, in integers only. Only a
// download that has reached or passed the announced size gives 100 or more; the quotient is
// formed without overflowing even for sizes near the top of the 64-bit range.
std::uint64_t raw_percentage(std::uint64_t downloaded, std::uint64_t total) {
  if (downloaded >= total) return kProgressCap;
  if (downloaded <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return downloaded * 100 / total;
  }
  return downloaded / (total / 100);  // total > downloaded > max / 100, so total / 100 > 0
}

}  // namespace

UpdateTasks::UpdateTasks(UpdateTaskServices services) : services_(std::move(services)) {
  if (!services_.sleep) {
    services_.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  }
  if (!services_.spawn) {
    services_.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
  if (!services_.clock) {
    services_.clock = [] { return std::chrono::steady_clock::now(); };
  }
}

void UpdateTasks::report(std::string_view status, std::string message,
                         std::optional<std::string> version, std::optional<std::uint8_t> progress,
                         std::optional<std::string> notes) {
  emit_update_status(services_.app, services_.state, status, std::move(message), std::move(version),
                     progress, std::move(notes));
}

void UpdateTasks::report_install(std::string_view status, std::string message,
                                 std::optional<std::string> version,
                                 std::optional<std::uint8_t> progress) {
  std::lock_guard lock(install_mutex_);
  last_install_report_ = UpdateStatusPayload{std::string(status), message, version, progress};
  report(status, std::move(message), std::move(version), progress);
}

void UpdateTasks::spawn(std::function<void()> task) { services_.spawn(std::move(task)); }

void UpdateTasks::last_guard(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    // Only a failure while reporting a failure gets here (memory exhausted): an exception
    // leaving a detached thread would end the program, so say so without allocating.
    std::fputs("[velmora-widget] updater task failed while reporting a failure\n", stderr);
  }
}

void UpdateTasks::check_for_updates(bool quiet) {
  try {
    spawn([this, quiet] { last_guard([&] { run_check(quiet); }); });
  } catch (...) {
    const std::string text = exception_text(std::current_exception());
    log("check failed quiet=" + bool_text(quiet) + " current=" + services_.current_version + ": " +
        text);
    if (!quiet) report("error", "Could not check for updates: " + text);
  }
}

void UpdateTasks::install_update() {
  {
    std::lock_guard lock(install_mutex_);
    if (install_running_) {
      log("install already running; joining it current=" + services_.current_version);
      if (last_install_report_) {
        const UpdateStatusPayload& last = *last_install_report_;
        report(last.status, last.message, last.version, last.progress);
      }
      return;
    }
    install_running_ = true;
    last_install_report_.reset();
  }
  try {
    spawn([this] { last_guard([&] { run_install(); }); });
  } catch (...) {
    const std::string text = exception_text(std::current_exception());
    log("install failed current=" + services_.current_version + ": " + text);
    report("error", "Could not install update: " + text);
    std::lock_guard lock(install_mutex_);
    install_running_ = false;
  }
}

void UpdateTasks::run_check(bool quiet) {
  const std::string& current = services_.current_version;
  const std::string quiet_text = bool_text(quiet);
  try {
    log("check started quiet=" + quiet_text + " current=" + current);
    if (!quiet) report("checking", "Checking for updates...");

    auto updater = services_.make_updater(log_);
    if (!updater.ok()) {
      log("initialization failed quiet=" + quiet_text + " current=" + current + ": " +
          updater.error().message);
      cache_update_status(services_.state, std::nullopt);
      if (!quiet) report("error", "Could not initialize updater: " + updater.error().message);
      return;
    }

    auto checked = (*updater)->check();
    if (!checked.ok()) {
      log("check failed quiet=" + quiet_text + " current=" + current + ": " +
          checked.error().message);
      cache_update_status(services_.state, std::nullopt);
      if (!quiet) report("error", "Could not check for updates: " + checked.error().message);
      return;
    }
    if (!checked->has_value()) {
      log("no update current=" + current);
      cache_update_status(services_.state, std::nullopt);
      if (!quiet) report("no_update", kUpToDate);
      return;
    }
    const updater::UpdateRecord& record = **checked;
    if (quiet && record.version == services_.declined_version) {
      // Whatever the panel shows (the rollback's message) stays, cached as it is.
      log("available current=" + current + " remote=" + record.version +
          " but it was rolled back here; a quiet check does not offer it again");
      return;
    }
    log("available current=" + current + " remote=" + record.version +
        " url=" + record.download_url);
    // Notes of blanks alone are no notes.
    std::optional<std::string> notes;
    if (!trim(record.notes).empty()) notes = record.notes;
    report("available", "Update " + record.version + " is available.", record.version, std::nullopt,
           std::move(notes));
  } catch (...) {
    // Nothing may escape a background task: an unexpected failure is handled like a failed
    // check.
    const std::string text = exception_text(std::current_exception());
    log("check failed quiet=" + quiet_text + " current=" + current + ": " + text);
    cache_update_status(services_.state, std::nullopt);
    if (!quiet) report("error", "Could not check for updates: " + text);
  }
}

void UpdateTasks::run_install() {
  bool relaunching = false;
  // Releases the install claim on every way out, an exception from the failure report itself
  // included. After the relaunch request the process is on its way out with the new bundle in
  // place; a further install now would replace it a second time, so the claim is kept.
  struct ReleaseClaim {
    UpdateTasks& tasks;
    const bool& relaunching;
    ~ReleaseClaim() {
      if (relaunching) return;
      std::lock_guard lock(tasks.install_mutex_);
      tasks.install_running_ = false;
    }
  } release{*this, relaunching};
  try {
    relaunching = install_steps();
  } catch (...) {
    const std::string text = exception_text(std::current_exception());
    log("install failed current=" + services_.current_version + ": " + text);
    report_install("error", "Could not install update: " + text);
  }
}

bool UpdateTasks::install_steps() {
  const std::string& current = services_.current_version;
  log("install requested current=" + current);
  report_install("checking", "Preparing update...");

  auto updater = services_.make_updater(log_);
  if (!updater.ok()) {
    log("install initialization failed current=" + current + ": " + updater.error().message);
    report_install("error", "Could not initialize updater: " + updater.error().message);
    return false;
  }

  // The install never reuses an earlier check's result: the offer may have changed since.
  auto checked = (*updater)->check();
  if (!checked.ok()) {
    log("install check failed current=" + current + ": " + checked.error().message);
    report_install("error", "Could not check for updates: " + checked.error().message);
    return false;
  }
  if (!checked->has_value()) {
    log("install requested but no update current=" + current);
    report_install("no_update", kUpToDate);
    return false;
  }
  const updater::UpdateRecord record = **checked;
  const std::string version = record.version;
  log("install available current=" + current + " remote=" + version +
      " url=" + record.download_url);
  report_install("downloading", "Downloading update " + version + "...", version, 0);

  // Progress state of this install; the callbacks run one at a time on this thread.
  std::uint64_t downloaded = 0;
  std::uint8_t last_logged = 0;
  // A report for every piece would be tens of thousands for a large package, each one
  // crossing to the UI thread and into the page, which then lags seconds behind the
  // download. So a report whose percentage equals the last one sent (or is unknown, as the
  // last one's was) waits until the interval has passed; it is held, and sent when the
  // download ends, so the page always gets the download's last report.
  std::optional<std::uint8_t> sent_progress = 0;
  auto sent_at = services_.clock();
  std::optional<std::optional<std::uint8_t>> held;
  auto send_downloading = [&](std::optional<std::uint8_t> percent,
                              std::chrono::steady_clock::time_point now) {
    held.reset();
    sent_progress = percent;
    sent_at = now;
    report_install("downloading", "Downloading update...", version, percent);
  };
  auto send_held = [&] {
    if (held) send_downloading(*held, services_.clock());
  };
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    const std::uint64_t piece = length;
    downloaded = piece > std::numeric_limits<std::uint64_t>::max() - downloaded
                     ? std::numeric_limits<std::uint64_t>::max()
                     : downloaded + piece;
    std::optional<std::uint8_t> percent;
    // A size of 0 says nothing about the package: it is treated as unknown.
    if (total && *total != 0) {
      const std::uint64_t raw = raw_percentage(downloaded, *total);
      const auto p = static_cast<std::uint8_t>(raw > kProgressCap ? kProgressCap : raw);
      if (raw >= kProgressCap || p >= std::uint64_t{last_logged} + kLogStep) {
        log("download progress remote=" + version + " progress=" + std::to_string(p) +
            " downloaded=" + std::to_string(downloaded) + " total=" + std::to_string(*total));
        last_logged = p;
      }
      percent = p;
    }
    const auto now = services_.clock();
    if (percent != sent_progress || now - sent_at >= kDownloadReportInterval) {
      send_downloading(percent, now);
    } else {
      held = percent;
    }
  };
  auto on_finished = [&] {
    send_held();
    log("download finished; installing");
    report_install("installing", "Installing update...", std::nullopt, 100);
  };

  Status installed = Status::success();
  try {
    installed = (*updater)->download_and_install(record, on_chunk, on_finished);
  } catch (...) {
    send_held();
    throw;
  }
  if (!installed.ok()) {
    send_held();
    log("install failed current=" + current + ": " + installed.error().message);
    report_install("error", "Could not install update: " + installed.error().message);
    return false;
  }

  log("install complete; restarting");
  report_install("restarting", "Relaunching...");
  services_.sleep(kRelaunchDelay);
  services_.app.restart();
  return true;
}

}  // namespace velmora::update
