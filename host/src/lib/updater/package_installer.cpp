#include "updater/package_installer.h"

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "updater/archive_extractor.h"
#include "updater/bundle_location.h"
#include "updater/file_system.h"
#include "updater/process_runner.h"
#include "updater/trial_state.h"
#include "updater/version_preflight.h"

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

// Removes the temporary directories however the installation ends. The backup directory
// is kept when it still holds the only copy of the installed bundle.
class TemporaryDirectories {
 public:
  explicit TemporaryDirectories(FileSystem& fs) : fs_(fs) {}
  TemporaryDirectories(const TemporaryDirectories&) = delete;
  TemporaryDirectories& operator=(const TemporaryDirectories&) = delete;
  ~TemporaryDirectories() {
    for (const auto& dir : dirs_) fs_.remove_all(dir);
  }
  void add(const fs::path& dir) { dirs_.push_back(dir); }
  void keep(const fs::path& dir) { std::erase(dirs_, dir); }

 private:
  FileSystem& fs_;
  std::vector<fs::path> dirs_;
};

// Makes a temporary directory beside the bundle. Beside it and not in the system's temp
// directory because the final step is a rename, which only works within one file system
// (/tmp is often a tmpfs of its own). If nothing can be created beside the bundle (a
// directory the user may not write to), the system's temp directory is used and `beside`
// is cleared: the installation then needs the elevated move, whose `mv` copies across file
// systems.
Result<fs::path> make_temp_dir(FileSystem& fs, const fs::path& parent, std::string_view prefix,
                               bool& beside) {
  auto dir = fs.create_temp_directory(parent, prefix);
  if (dir) return dir;
  std::error_code ec;
  const auto tmp = fs::temp_directory_path(ec);
  if (ec) return dir;
  auto fallback = fs.create_temp_directory(tmp, prefix);
  if (!fallback) return dir;
  beside = false;
  return fallback;
}

// A path as log lines write it: quoted, with quotes and backslashes inside escaped.
std::string quoted(const fs::path& path) {
  std::ostringstream out;
  out << path;
  return out.str();
}

// The unpacked tree must be the application: relaunching anything else would leave the
// user without a working program. Checked before anything of the installed bundle is
// touched. Every component is looked at without following symbolic links.
Status check_application(const fs::path& root, const fs::path& executable_name) {
  const fs::path executable = fs::path("Contents") / "MacOS" / executable_name;
  const auto refuse = [&](const std::string& why) {
    return make_error(std::string(kNotTheApplication) + ": " + why);
  };
  fs::path at = root;
  fs::path rel;
  for (const char* folder : {"Contents", "MacOS"}) {
    at /= folder;
    rel /= folder;
    std::error_code ec;
    const auto type = fs::symlink_status(at, ec).type();
    if (type == fs::file_type::not_found) {
      return refuse("its top-level folder holds no " + executable.string());
    }
    if (type != fs::file_type::directory) return refuse(rel.string() + " is not a folder");
  }
  std::error_code ec;
  const auto status = fs::symlink_status(root / executable, ec);
  switch (status.type()) {
    case fs::file_type::regular:
      break;
    case fs::file_type::not_found:
      return refuse("its top-level folder holds no " + executable.string());
    case fs::file_type::symlink:
      return refuse(executable.string() + " is a symbolic link, not a file");
    case fs::file_type::directory:
      return refuse(executable.string() + " is a folder, not a file");
    default:
      return refuse(executable.string() + " is not a regular file");
  }
  if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return refuse(executable.string() + " is not executable");
  }
  return Status::success();
}

bool permission_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// The elevated move, as root, with the paths passed as positional arguments and never
// pasted into the script text. It moves the installed bundle aside instead of deleting it
// first, and moves it back if the new one cannot be put in place, so a failure never leaves
// the user without an application.
std::vector<std::string> elevated_move_command(const fs::path& bundle, const fs::path& extracted,
                                               const fs::path& aside) {
  return {"pkexec",
          "/bin/sh",
          "-c",
          "mv -f -T -- \"$1\" \"$3\" || exit 1\n"
          "if mv -f -T -- \"$2\" \"$1\"; then rm -rf -- \"$3\"; exit 0; fi\n"
          "mv -f -T -- \"$3\" \"$1\"\n"
          "exit 1",
          "sh",
          bundle.string(),
          extracted.string(),
          aside.string()};
}

// Refuses to start over an update that has not finished (its new version is still on trial,
// or a step of it was interrupted and the next start has not yet dealt with it); clears what
// a finished one left.
Status check_no_unfinished_update(const TrialPaths& paths, FileSystem& fs) {
  auto record = read_trial_record(paths.record);
  if (!record) {
    return make_error("the record of an earlier update cannot be read (" + record.error().message +
                      "); restart the widget and try again");
  }
  if (*record && (**record).step != TrialStep::RolledBack) {
    return make_error("the previous update (to version " + (**record).version +
                      ") has not finished yet; restart the widget and try again");
  }
  // With no update under way, a kept copy is a leftover: the bundle is in place.
  if (fs.exists(paths.previous)) {
    if (const auto ec = fs.remove_all(paths.previous)) {
      return make_error("cannot remove the leftover " + paths.previous.string() + ": " +
                        ec.message());
    }
  }
  return Status::success();
}

// Puts the unpacked bundle `staged` in the bundle's place and keeps the installed one beside
// it as the previous version, recording each step first so that an interruption anywhere is
// finished or undone by the next start. On failure everything is as it was before.
// `needs_elevation` is set when the bundle itself may not be moved by this user.
Status swap_into_trial(const TrialPaths& paths, const fs::path& staged,
                       const InstallVersions& versions, InstallSeams seams, bool& needs_elevation) {
  FileSystem& fs = seams.fs;
  const auto staged_id = fs.identity(staged);
  if (!staged_id) return make_error("the unpacked update disappeared from " + staged.string());
  TrialRecord record;
  record.step = TrialStep::Swapping;
  record.version = versions.offered;
  record.previous_version = versions.current;
  record.staged = staged.filename().string();
  record.new_bundle = *staged_id;
  if (const auto ec = write_trial_record(fs, paths.record, record)) {
    fs.remove_all(staged);
    return make_error("cannot record the update's progress in " + paths.record.string() + ": " +
                      ec.message());
  }
  const auto give_up = [&](const std::string& why) {
    fs.remove_all(staged);
    fs.remove_all(paths.record);
    return make_error(why);
  };

  const auto refused = [&](const std::error_code& ec) {
    if (!permission_denied(ec)) return give_up(ec.message());
    fs.remove_all(paths.record);
    needs_elevation = true;
    return make_error(ec.message());
  };
  if (const auto ec = fs.exchange(staged, paths.bundle)) {
    if (ec != std::errc::function_not_supported) return refused(ec);
    // A file system that cannot swap two names in one step: two renames, with the bundle's
    // path empty for the moment between them.
    if (const auto moved = fs.rename(paths.bundle, paths.previous)) return refused(moved);
    if (const auto placed = fs.rename(staged, paths.bundle)) {
      if (const auto back = fs.rename(paths.previous, paths.bundle)) {
        seams.log.line("restoring the installed app failed; it is kept at " +
                       quoted(paths.previous));
        return make_error(placed.message() +
                          " (the previous app could not be restored and is kept at " +
                          paths.previous.string() + ")");
      }
      return give_up(placed.message());
    }
  } else if (const auto kept = fs.rename(staged, paths.previous)) {
    // `staged` holds the previous bundle now: swap it back before giving up.
    if (fs.exchange(staged, paths.bundle)) {
      seams.log.line("restoring the installed app failed; it is kept at " + quoted(staged));
      return make_error(kept.message() +
                        " (the previous app could not be restored and is kept at " +
                        staged.string() + ")");
    }
    return give_up(kept.message());
  }

  record.step = TrialStep::OnTrial;
  record.staged.clear();
  if (const auto ec = write_trial_record(fs, paths.record, record)) {
    // Without the record nothing would watch the new version: undo the swap.
    const bool restored = !fs.exchange(paths.previous, paths.bundle);
    if (restored) {
      fs.remove_all(paths.previous);
      fs.remove_all(paths.record);
    }
    return make_error("cannot record the update's progress in " + paths.record.string() + ": " +
                      ec.message());
  }
  return Status::success();
}

Status install(const PackageFile& package, const fs::path& executable_path,
               const InstallVersions& versions, InstallSeams seams) {
  auto bundle_path = bundle_of(executable_path);
  if (!bundle_path) return bundle_path.error();
  const fs::path bundle = *bundle_path;
  const fs::path parent = bundle.parent_path();
  const TrialPaths paths = TrialPaths::for_bundle(bundle, fs::path(executable_path).filename());

  // One installation at a time: a second one replacing the bundle while the first moves it
  // around (or relaunches it) could leave a mix of both or no bundle at all.
  std::unique_ptr<FileLock> lock;
  if (const auto ec = seams.fs.try_lock_exclusive(paths.lock, lock)) {
    if (ec == std::errc::resource_unavailable_try_again) {
      return make_error(
          "Another update is being installed at the same time; try again when it "
          "has finished");
    }
    return make_error("Could not lock the application for the update: " + ec.message());
  }
  if (auto status = check_no_unfinished_update(paths, seams.fs); !status) return status;

  TemporaryDirectories temporaries(seams.fs);
  bool beside = true;
  auto extract_dir = make_temp_dir(seams.fs, parent, kStagedPrefix, beside);
  if (!extract_dir) return extract_dir.error();
  temporaries.add(*extract_dir);
  // The extraction directory becomes the bundle's top directory; mkdtemp made it private,
  // and a bundle that only its owner can enter would not start for anyone else.
  std::error_code perms_error;
  fs::permissions(*extract_dir,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  perms_error);
  if (perms_error) {
    return make_error("cannot make " + extract_dir->string() +
                      " readable: " + perms_error.message());
  }

  if (auto status = extract_package_file(package.descriptor(), *extract_dir); !status) {
    return status;
  }
  const fs::path executable_name = fs::path(executable_path).filename();
  if (auto status = check_application(*extract_dir, executable_name); !status) return status;
  // The new program must start here and be the version it was offered as, before anything
  // of the installed bundle is touched.
  if (auto status = check_version_answer(
          seams.processes, *extract_dir / "Contents" / "MacOS" / executable_name, versions.offered);
      !status) {
    // Remembered beside the bundle (where this user may write) like a version that was rolled
    // back, so that quiet checks do not offer it again; the user is told by this error.
    if (beside) {
      TrialRecord declined;
      declined.step = TrialStep::RolledBack;
      declined.version = versions.offered;
      declined.previous_version = versions.current;
      declined.failure = status.error().message;
      declined.reported = true;
      (void)write_trial_record(seams.fs, paths.record, declined);
    }
    return status;
  }

  if (beside) {
    // From the swap on, the staged folder may hold the previous bundle: only the swap itself
    // decides what becomes of it.
    temporaries.keep(*extract_dir);
    bool needs_elevation = false;
    auto status = swap_into_trial(paths, *extract_dir, versions, seams, needs_elevation);
    if (status) {
      // Refreshes the bundle's modification time so the desktop notices the new version.
      (void)seams.processes.run({"touch", bundle.string()});
      return status;
    }
    if (!needs_elevation) return status;
    temporaries.add(*extract_dir);
  }

  // The bundle may not be moved by this user (nothing can be made beside it, or it is not
  // theirs): the elevated move replaces it, with no trial, since nothing can be kept beside
  // it that this user could put back.
  auto backup_dir = make_temp_dir(seams.fs, parent, ".velmora-update-backup-", beside);
  if (!backup_dir) return backup_dir.error();
  const fs::path backup = *backup_dir / "current_app";
  seams.log.line("app installation needs admin privileges");
  const auto result = seams.processes.run(elevated_move_command(bundle, *extract_dir, backup));
  if (!result || *result != 0) {
    if (!seams.fs.exists(bundle) && seams.fs.exists(backup)) {
      seams.log.line("elevated move failed; the previous app is kept at " + quoted(backup));
    } else {
      temporaries.add(*backup_dir);
    }
    return make_error("Failed to move the new app into place");
  }
  temporaries.add(*backup_dir);
  (void)seams.processes.run({"touch", bundle.string()});
  return Status::success();
}

}  // namespace

InstallSeams system_seams(UpdateLog& log) {
  static SystemFileSystem file_system;
  static SystemProcessRunner processes;
  return {file_system, processes, log};
}

Result<PackageFile> create_package_file(const fs::path& executable_path) {
  try {
    auto bundle = bundle_of(executable_path);
    if (!bundle) return bundle.error();
    auto beside = PackageFile::create(bundle->parent_path());
    if (beside) return beside;
    // Nothing can be made beside the bundle (a directory the user may not write to): the
    // installation will take the elevated move, and the package waits in the temp directory.
    std::error_code ec;
    const auto tmp = fs::temp_directory_path(ec);
    if (ec) return beside;
    auto fallback = PackageFile::create(tmp);
    if (!fallback) return beside;
    return fallback;
  } catch (const std::exception& e) {
    return make_error(std::string("Could not install the update: ") + e.what());
  }
}

Status install_package(const PackageFile& package, const fs::path& executable_path,
                       const InstallVersions& versions, InstallSeams seams) {
  try {
    return install(package, executable_path, versions, seams);
  } catch (const std::exception& e) {
    return make_error(std::string("Could not install the update: ") + e.what());
  }
}

}  // namespace velmora::updater
