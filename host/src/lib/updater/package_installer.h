// Installs an update package (a gzip tar holding one bundle directory) over the bundle that
// holds the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "updater/package_file.h"
#include "updater/update_log.h"

namespace velmora::updater {

class FileSystem;     // seam over the file system (file_system.h)
class ProcessRunner;  // seam over child processes (process_runner.h)

struct InstallSeams {
  FileSystem& fs;
  ProcessRunner& processes;
  UpdateLog& log = UpdateLog::standard();
};

// The real file system and processes, logging to `log`.
InstallSeams system_seams(UpdateLog& log = UpdateLog::standard());

// The versions an installation moves between.
struct InstallVersions {
  std::string offered;  // the package's version, which its program must report
  std::string current;  // the running version, kept beside the new one while it is on trial
};

// A new, empty package file for an update of the bundle that holds `executable_path`: beside
// the bundle, on its file system, or in the system's temp directory when nothing can be
// made there. Fails before anything is downloaded when the program does not run from an
// application bundle.
Result<PackageFile> create_package_file(const std::filesystem::path& executable_path);

// Unpacks `package` beside the bundle, checks that it holds the application (one top-level
// folder with Contents/MacOS/<the executable's name>, a regular executable file), runs that
// program once to see that it starts here and reports the offered version, and only then
// puts it in the bundle's place. Any failure before that last step leaves the bundle as it
// was.
//
// Where the bundle's folder is writable, the new bundle takes the old one's place in one
// atomic exchange and goes on trial: the previous bundle is kept beside it and the trial's
// record written (trial_state.h), and the relaunch starts the new version under the previous
// one's watch (update_trial.h). Where it is not, the elevated move replaces the bundle
// without a trial.
Status install_package(const PackageFile& package, const std::filesystem::path& executable_path,
                       const InstallVersions& versions, InstallSeams seams);

}  // namespace velmora::updater
