// A new version on trial: after an install, the new bundle stands in the bundle's place and
// the previous one is kept beside it until the new version has shown that it runs (it
// started, opened its window and its page drew its first view). Until then:
//   - the relaunch after the install starts the kept previous version as a watcher
//     (`--watch-update-trial`), which starts the new version and waits for its proof; if the
//     new version ends, crashes or is not up in time, the watcher puts the previous bundle
//     back and starts it, and that version tells the user why;
//   - every start of the program settles an update that was interrupted (a power loss, a
//     logout) before anything else runs: an unfinished swap is undone, a proven version's
//     kept copy removed, a rollback completed; a start of the version on trial is counted,
//     handed to the watcher, and rolled back once it has had too many starts.
// The record beside the bundle (trial_state.h) says where the update stands; every change of
// it and of the bundle is made under the update lock, one step at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/file_system.h"
#include "updater/update_log.h"

namespace velmora::updater {

// The option that makes the kept previous version watch the new one; followed by the path
// of the bundle's executable.
inline constexpr std::string_view kWatchTrialOption = "--watch-update-trial";
// Set in the environment of a new version started by the watcher.
inline constexpr const char* kTrialChildVariable = "VELMORA_UPDATE_TRIAL";
// How long a new version has to draw its first view. A start in a sanitizer build under a
// virtual display takes 2 to 4 s here; a slow, busy machine may take several times that.
inline constexpr std::chrono::seconds kTrialTimeLimit{30};
// Starts a version on trial gets before it is rolled back without one more try.
inline constexpr int kMaxTrialStarts = 3;

struct TrialSeams {
  FileSystem& fs;
  UpdateLog& log;
  // How long a start waits for the update lock held by another step before going on without
  // settling anything.
  std::chrono::milliseconds lock_wait{5'000};
};

// The real file system, logging to standard output and error.
TrialSeams system_trial_seams();

// What a start of the program does about an update, decided before anything else runs.
struct StartDecision {
  // When not empty, this process is replaced by this command at once.
  std::vector<std::string> exec;
  // This process is a new version on trial: it proves itself once its first view is drawn.
  bool on_trial = false;
  // A version that was rolled back here: quiet checks do not offer it again.
  std::optional<std::string> declined_version;
  // Told to the user once, after a rollback: "version 1.2.0 crashed at start (...); version
  // 1.0.9 was kept."
  std::optional<std::string> rollback_message;
};

// `executable` is this process's own, `running_version` its version, `supervised` whether the
// watcher started it.
StartDecision decide_at_start(const std::filesystem::path& executable,
                              std::string_view running_version, bool supervised, TrialSeams seams);

// The new version drew its first view: the update is complete, the kept copy and the record
// go. Does nothing unless `running_version` is the version on trial in this bundle.
// Answers true when this call completed the update.
Result<bool> prove_trial(const std::filesystem::path& executable, std::string_view running_version,
                         TrialSeams seams);

// The command the relaunch after an install runs: the watcher when the installed version is
// on trial, else the executable itself.
std::vector<std::string> relaunch_command(const std::filesystem::path& executable);

// The watcher, run by the kept previous version (`own_executable`) for the bundle whose
// executable is `bundle_executable`. Ends with an exit status (the new version proved
// itself and runs on), or with the command to replace this process with (the bundle's
// executable, whichever version it now holds).
struct WatchOutcome {
  std::optional<int> exit_status;
  std::vector<std::string> exec;
};
WatchOutcome watch_trial(const std::filesystem::path& own_executable,
                         const std::filesystem::path& bundle_executable, TrialSeams seams,
                         std::chrono::milliseconds limit = kTrialTimeLimit);

}  // namespace velmora::updater
