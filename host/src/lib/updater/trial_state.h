// The record of an update that has replaced the bundle but has not yet shown that it runs,
// kept in a small file beside the bundle. It is the one place that says where an update
// stands, so that whichever program starts next (after a power loss, a logout or a crash)
// can finish the update or undo it. Written atomically; read strictly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/file_system.h"

namespace velmora::updater {

// Where an update stands. The steps in the order an update goes through them:
//   Swapping    the new bundle is being put in place of the installed one;
//   OnTrial     the new bundle is in place, the previous one kept beside it;
//   Proven      the new version drew its first view; the kept copy is being removed;
//   RollingBack the new version failed; the previous one is being put back;
//   RolledBack  the previous version is back; kept to tell the user once, and so that quiet
//               checks do not offer the failed version again.
enum class TrialStep { Swapping, OnTrial, Proven, RollingBack, RolledBack };

std::string_view to_string(TrialStep step);

struct TrialRecord {
  TrialStep step = TrialStep::Swapping;
  std::string version;           // the new version
  std::string previous_version;  // the version it replaces
  // The folder beside the bundle that holds the new bundle before the swap (and the previous
  // one for a moment after it): a plain name starting ".velmora-update-new-".
  std::string staged;
  // The new bundle's top folder: tells whether the bundle at its path is the new one.
  FileIdentity new_bundle;
  int starts = 0;         // starts of the new version counted so far
  std::string failure;    // why the new version was rolled back
  bool reported = false;  // the rollback has been shown to the user
};

// The files an update keeps beside the bundle ".../Name.app".
struct TrialPaths {
  std::filesystem::path bundle;      // .../Name.app
  std::filesystem::path previous;    // .../.Name.app.previous
  std::filesystem::path record;      // .../.Name.app.update-state
  std::filesystem::path lock;        // .../.Name.app.update-lock
  std::filesystem::path executable;  // .../Name.app/Contents/MacOS/<name>

  static TrialPaths for_bundle(const std::filesystem::path& bundle,
                               const std::filesystem::path& executable_name);
  std::filesystem::path previous_executable() const;
};

inline constexpr std::string_view kStagedPrefix = ".velmora-update-new-";

std::string to_json(const TrialRecord& record);
// Fails on anything that is not a record this program wrote: another type of member, a
// missing member, an unknown step, a staged folder that is not a plain name of its own.
// Members it does not know are ignored, so a newer version may add some.
Result<TrialRecord> parse_trial_record(std::string_view text);

// None when there is no record.
Result<std::optional<TrialRecord>> read_trial_record(const std::filesystem::path& file);
std::error_code write_trial_record(FileSystem& fs, const std::filesystem::path& file,
                                   const TrialRecord& record);

}  // namespace velmora::updater
