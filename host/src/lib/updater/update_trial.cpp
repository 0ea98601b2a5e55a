#include "updater/update_trial.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "updater/bundle_location.h"
#include "updater/process_runner.h"
#include "updater/trial_state.h"

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// How often the watcher looks at the new version and at the record.
constexpr std::chrono::milliseconds kWatchInterval{100};
// After the failed version has ended, the session bus takes a moment to notice that its
// connection is gone; the previous version waits this long before claiming the widget's
// name again.
constexpr std::chrono::milliseconds kBusSettle{250};
// Where a bundle is parked for a moment when the file system cannot swap two names at once.
constexpr std::string_view kParkedName = ".velmora-update-new-rollback";
// An unreadable record is set aside under this name (the uninstaller's pattern takes it).
constexpr std::string_view kUnreadableName = ".velmora-update-unreadable-state";

std::unique_ptr<FileLock> take_lock(const TrialPaths& paths, TrialSeams seams) {
  const auto until = Clock::now() + seams.lock_wait;
  for (;;) {
    std::unique_ptr<FileLock> lock;
    const auto ec = seams.fs.try_lock_exclusive(paths.lock, lock);
    if (!ec) return lock;
    if (ec != std::errc::resource_unavailable_try_again || Clock::now() >= until) {
      seams.log.line("taking the update lock failed: " + ec.message());
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

std::string kept_message(const TrialRecord& record, std::string_view kept_version) {
  return "version " + record.version + " " + record.failure + "; version " +
         std::string(kept_version) + " was kept.";
}

// The paths of the bundle that holds `executable`; none for a program outside a bundle.
std::optional<TrialPaths> paths_for(const fs::path& executable) {
  auto bundle = bundle_of(executable);
  if (!bundle) return std::nullopt;
  return TrialPaths::for_bundle(*bundle, executable.filename());
}

// Ends a rollback whose record says RollingBack: the previous bundle back in place, the
// failed one removed, the record RolledBack. Each step can be repeated after an
// interruption.
Status finish_rollback(const TrialPaths& paths, TrialRecord record, TrialSeams seams) {
  FileSystem& fs = seams.fs;
  if (fs.identity(paths.bundle) == record.new_bundle) {
    if (!is_executable_file(paths.previous_executable())) {
      // Nothing that could start to go back to: the new version stays.
      fs.remove_all(paths.previous);
      fs.remove_all(paths.record);
      return make_error("the previous version cannot be started; version " + record.version +
                        " stays");
    }
    if (const auto ec = fs.exchange(paths.previous, paths.bundle)) {
      if (ec != std::errc::function_not_supported) return make_error(ec.message());
      const fs::path parked = paths.bundle.parent_path() / kParkedName;
      fs.remove_all(parked);
      if (const auto moved = fs.rename(paths.bundle, parked)) return make_error(moved.message());
      if (const auto back = fs.rename(paths.previous, paths.bundle)) {
        (void)fs.rename(parked, paths.bundle);
        return make_error(back.message());
      }
      fs.remove_all(parked);
    }
  }
  // The failed version, at the kept copy's path since the exchange.
  if (const auto ec = fs.remove_all(paths.previous)) {
    seams.log.line("removing the failed version failed: " + ec.message());
  }
  record.step = TrialStep::RolledBack;
  record.reported = false;
  if (const auto ec = write_trial_record(fs, paths.record, record)) {
    return make_error("cannot record the rollback: " + ec.message());
  }
  return Status::success();
}

// Puts the previous version back because the new one `failure` (a phrase: "crashed at start
// (...)"). Called under the update lock.
Status roll_back(const TrialPaths& paths, TrialRecord record, const std::string& failure,
                 TrialSeams seams) {
  seams.log.line("update to " + record.version + " failed: version " + record.version + " " +
                 failure + "; putting version " + record.previous_version + " back");
  record.step = TrialStep::RollingBack;
  record.failure = failure;
  if (const auto ec = write_trial_record(seams.fs, paths.record, record)) {
    return make_error("cannot record the rollback: " + ec.message());
  }
  return finish_rollback(paths, std::move(record), seams);
}

// The kept copy and the record go; the new version stays.
void finish_commit(const TrialPaths& paths, const TrialRecord& record, TrialSeams seams) {
  if (const auto ec = seams.fs.remove_all(paths.previous)) {
    seams.log.line("removing the previous version failed: " + ec.message());
    return;
  }
  seams.fs.remove_all(paths.record);
  seams.log.line("version " + record.version + " runs; the previous version " +
                 record.previous_version + " was removed");
}

// Undoes a swap that was interrupted: the bundle goes back to the previous version. False
// when that could not be done.
bool undo_swap(const TrialPaths& paths, const TrialRecord& record, TrialSeams seams) {
  FileSystem& fs = seams.fs;
  const fs::path staged = paths.bundle.parent_path() / record.staged;
  if (fs.identity(paths.bundle) == record.new_bundle) {
    // The new bundle is in place; the previous one is in the staged folder, or already at
    // the kept copy's path.
    const fs::path old = fs.exists(staged) ? staged : paths.previous;
    if (!fs.exists(old)) {
      seams.log.line("undoing the interrupted update to " + record.version +
                     " failed: the previous version is gone; version " + record.version +
                     " stays on trial");
      TrialRecord on_trial = record;
      on_trial.step = TrialStep::OnTrial;
      on_trial.staged.clear();
      (void)write_trial_record(fs, paths.record, on_trial);
      return false;
    }
    if (const auto ec = fs.exchange(old, paths.bundle)) {
      seams.log.line("undoing the interrupted update to " + record.version +
                     " failed: " + ec.message());
      return false;
    }
    fs.remove_all(old);
  } else {
    fs.remove_all(staged);
  }
  fs.remove_all(paths.record);
  seams.log.line("the interrupted update to " + record.version + " was undone; version " +
                 record.previous_version + " stays");
  return true;
}

// Removes what a killed installation left beside the bundle before it recorded anything:
// unpacked folders. Looked for first, so that a start with nothing to clean writes nothing.
void remove_leftovers(const TrialPaths& paths, TrialSeams seams) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(paths.bundle.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(kStagedPrefix)) leftovers.push_back(it->path());
  }
  if (leftovers.empty()) return;
  std::unique_ptr<FileLock> lock;
  // Only when no installation runs: its unpacked folder is one of these.
  if (seams.fs.try_lock_exclusive(paths.lock, lock)) return;
  if (seams.fs.exists(paths.record)) return;
  for (const auto& path : leftovers) seams.fs.remove_all(path);
}

std::string failure_of(int wait_status) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    if (code == 0) return "closed before it showed the widget";
    return "stopped at start with exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(wait_status))
    return "crashed at start (" + signal_text(WTERMSIG(wait_status)) + ")";
  return "ended at start";
}

// Why a version that used up its starts without a proof is rolled back.
std::string out_of_starts() {
  return "did not start successfully in " + std::to_string(kMaxTrialStarts) + " attempts";
}

StartDecision decide(const fs::path& executable, std::string_view running_version, bool supervised,
                     TrialSeams seams) {
  StartDecision decision;
  const auto found = paths_for(executable);
  if (!found) return decision;
  const TrialPaths& paths = *found;
  if (!seams.fs.exists(paths.record)) {
    remove_leftovers(paths, seams);
    return decision;
  }
  const auto lock = take_lock(paths, seams);
  if (!lock) return decision;
  auto read = read_trial_record(paths.record);
  if (!read) {
    // Nothing can be decided from it; both bundles stay as they are, and the record is kept
    // aside for whoever looks into it.
    const fs::path aside = paths.bundle.parent_path() / kUnreadableName;
    (void)seams.fs.rename(paths.record, aside);
    seams.log.line("reading the update record failed: " + read.error().message +
                   "; it was set aside as " + aside.string() + " and the installed version stays");
    return decision;
  }
  if (!*read) return decision;
  TrialRecord record = std::move(**read);
  const std::string running(running_version);
  const std::vector<std::string> start_bundle{paths.executable.string()};

  switch (record.step) {
    case TrialStep::Swapping:
      // This process may be the new version, started from the bundle while the swap was
      // half done: it starts the bundle again, which now holds the previous one.
      if (undo_swap(paths, record, seams) && running != record.previous_version) {
        decision.exec = start_bundle;
      }
      return decision;

    case TrialStep::OnTrial: {
      if (seams.fs.identity(paths.bundle) != record.new_bundle) {
        // The bundle was replaced by other means (installed again by hand): the record and
        // the kept copy belong to a bundle that is gone.
        seams.fs.remove_all(paths.previous);
        seams.fs.remove_all(paths.record);
        seams.log.line("the bundle was replaced while version " + record.version +
                       " was on trial; the trial's record and kept copy were removed");
        return decision;
      }
      if (running != record.version) return decision;
      if (!is_executable_file(paths.previous_executable())) {
        // Nothing that could start to go back to: there is no trial to hold.
        finish_commit(paths, record, seams);
        return decision;
      }
      if (!supervised) {
        if (record.starts >= kMaxTrialStarts) {
          const auto status = roll_back(paths, record, out_of_starts(), seams);
          if (status) {
            decision.exec = start_bundle;
            return decision;
          }
          seams.log.line("rolling back version " + record.version +
                         " failed: " + status.error().message);
        } else {
          // The previous version watches this start as it watched the first, and counts it.
          decision.exec = {paths.previous_executable().string(), std::string(kWatchTrialOption),
                           paths.executable.string()};
          return decision;
        }
      }
      // Counted before anything that could crash runs.
      ++record.starts;
      if (const auto ec = write_trial_record(seams.fs, paths.record, record)) {
        seams.log.line("counting the start of version " + record.version +
                       " failed: " + ec.message());
      }
      decision.on_trial = true;
      return decision;
    }

    case TrialStep::Proven:
      finish_commit(paths, record, seams);
      return decision;

    case TrialStep::RollingBack: {
      const auto status = finish_rollback(paths, record, seams);
      if (!status) {
        seams.log.line("rolling back version " + record.version +
                       " failed: " + status.error().message);
        return decision;
      }
      if (running == record.version) {
        decision.exec = start_bundle;
        return decision;
      }
      record.step = TrialStep::RolledBack;
      record.reported = false;
      [[fallthrough]];
    }

    case TrialStep::RolledBack:
      if (running == record.version) return decision;
      decision.declined_version = record.version;
      if (!record.reported) {
        decision.rollback_message = kept_message(record, running);
        record.reported = true;
        (void)write_trial_record(seams.fs, paths.record, record);
      }
      return decision;
  }
  return decision;
}

// Starts the new version with the trial marker in its environment.
Result<pid_t> start_new_version(const fs::path& executable) {
  std::vector<std::string> env = environment_without({kTrialChildVariable});
  env.push_back(std::string(kTrialChildVariable) + "=1");
  std::string path = executable.string();
  std::vector<char*> args{path.data(), nullptr};
  std::vector<char*> env_pointers;
  for (auto& entry : env) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  // A process group of its own, so that a version that fails is ended with everything it
  // started (its web engine's helpers), however it fails.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, args.data(), env_pointers.data());
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return make_error(std::strerror(rc));
  return pid;
}

// Whether the record says the new version has proven itself (or someone settled it).
bool settled(const TrialPaths& paths) {
  auto read = read_trial_record(paths.record);
  if (!read) return false;
  return !*read || (**read).step != TrialStep::OnTrial;
}

WatchOutcome watch(const fs::path& own_executable, const fs::path& bundle_executable,
                   TrialSeams seams, std::chrono::milliseconds limit) {
  const auto found = paths_for(bundle_executable);
  if (!found) {
    seams.log.line("watching the update failed: " + bundle_executable.string() +
                   " is not the executable of an application bundle");
    return {.exit_status = 2, .exec = {}};
  }
  const TrialPaths& paths = *found;
  const std::vector<std::string> start_bundle{paths.executable.string()};
  // Only the kept previous version may watch (and so roll back) this bundle.
  const auto own = seams.fs.identity(own_executable);
  if (!own || own != seams.fs.identity(paths.previous_executable())) {
    seams.log.line("watching the update failed: " + own_executable.string() +
                   " is not the previous version kept beside " + paths.bundle.string());
    return {.exit_status = 2, .exec = {}};
  }

  TrialRecord record;
  {
    const auto lock = take_lock(paths, seams);
    auto read = lock ? read_trial_record(paths.record)
                     : Result<std::optional<TrialRecord>>(make_error("no lock"));
    // Anything but a version on trial in this bundle: the bundle's own start settles it.
    if (!read || !*read || (**read).step != TrialStep::OnTrial ||
        seams.fs.identity(paths.bundle) != (**read).new_bundle) {
      return {.exit_status = std::nullopt, .exec = start_bundle};
    }
    record = std::move(**read);
    if (record.starts >= kMaxTrialStarts) {
      const auto status = roll_back(paths, record, out_of_starts(), seams);
      if (!status) seams.log.line("rolling back failed: " + status.error().message);
      return {.exit_status = std::nullopt, .exec = start_bundle};
    }
  }

  auto child = start_new_version(paths.executable);
  if (!child) {
    const auto lock = take_lock(paths, seams);
    const auto status =
        roll_back(paths, record, "could not be started (" + child.error().message + ")", seams);
    if (!status) seams.log.line("rolling back failed: " + status.error().message);
    return {.exit_status = std::nullopt, .exec = start_bundle};
  }
  const pid_t pid = *child;
  seams.log.line("version " + record.version + " started on trial; it has " + duration_text(limit) +
                 " to show the widget");

  const auto deadline = Clock::now() + limit;
  bool ended = false;
  for (;;) {
    if (settled(paths)) return {.exit_status = 0, .exec = {}};
    // Looked at without reaping, so its process id stays its own until it is killed below.
    siginfo_t info{};
    ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid;
    if (ended || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kWatchInterval);
  }

  const auto lock = take_lock(paths, seams);
  // Read once under the lock, which the proof takes too: it may have drawn its first view
  // just now.
  auto read = read_trial_record(paths.record);
  if (read && (!*read || (**read).step != TrialStep::OnTrial))
    return {.exit_status = 0, .exec = {}};
  // Before it is reaped, while its process id (and so its group's) is still its own.
  ::kill(-pid, SIGKILL);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  const std::string failure =
      ended ? failure_of(wait_status) : "did not show the widget within " + duration_text(limit);
  if (read && *read) {
    const auto status = roll_back(paths, **read, failure, seams);
    if (!status) seams.log.line("rolling back failed: " + status.error().message);
  }
  std::this_thread::sleep_for(kBusSettle);
  return {.exit_status = std::nullopt, .exec = start_bundle};
}

}  // namespace

TrialSeams system_trial_seams() {
  static SystemFileSystem file_system;
  return {file_system, UpdateLog::standard()};
}

StartDecision decide_at_start(const fs::path& executable, std::string_view running_version,
                              bool supervised, TrialSeams seams) {
  try {
    return decide(executable, running_version, supervised, seams);
  } catch (const std::exception& error) {
    // The widget starts whatever happened here; the next start tries again.
    seams.log.line(std::string("settling the update at start failed: ") + error.what());
    return {};
  }
}

Result<bool> prove_trial(const fs::path& executable, std::string_view running_version,
                         TrialSeams seams) {
  try {
    const auto found = paths_for(executable);
    if (!found) return false;
    const TrialPaths& paths = *found;
    const auto lock = take_lock(paths, seams);
    if (!lock) return Error{"the update lock is held elsewhere"};
    auto read = read_trial_record(paths.record);
    if (!read) return read.error();
    if (!*read) return false;
    TrialRecord record = std::move(**read);
    if (record.step != TrialStep::OnTrial || record.version != running_version ||
        seams.fs.identity(paths.bundle) != record.new_bundle) {
      return false;
    }
    record.step = TrialStep::Proven;
    if (const auto ec = write_trial_record(seams.fs, paths.record, record)) {
      return Error{"cannot record the proof: " + ec.message()};
    }
    finish_commit(paths, record, seams);
    return true;
  } catch (const std::exception& error) {
    return Error{error.what()};
  }
}

std::vector<std::string> relaunch_command(const fs::path& executable) {
  try {
    if (const auto paths = paths_for(executable)) {
      auto read = read_trial_record(paths->record);
      if (read && *read && (**read).step == TrialStep::OnTrial &&
          is_executable_file(paths->previous_executable())) {
        return {paths->previous_executable().string(), std::string(kWatchTrialOption),
                paths->executable.string()};
      }
    }
  } catch (const std::exception&) {
    // Out of memory: start the bundle as before, whose own start settles the update.
  }
  return {executable.string()};
}

WatchOutcome watch_trial(const fs::path& own_executable, const fs::path& bundle_executable,
                         TrialSeams seams, std::chrono::milliseconds limit) {
  try {
    return watch(own_executable, bundle_executable, seams, limit);
  } catch (const std::exception& error) {
    seams.log.line(std::string("watching the update failed: ") + error.what());
    return {.exit_status = std::nullopt, .exec = {bundle_executable.string()}};
  }
}

}  // namespace velmora::updater
