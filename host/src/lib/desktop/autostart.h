// Start at login: the XDG autostart entry <config home>/autostart/<application id>.desktop
// that a desktop session reads when the user logs in. Enabled means that the session will
// start the widget: the user's own entry decides when there is one, otherwise an entry of the
// same name in a system configuration folder does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/atomic_file.h"

namespace velmora::desktop {

struct AutostartEntry {
  std::string id;                    // the application id, the file's name without ".desktop"
  std::string name;                  // shown by the session's list of startup programs
  std::string comment;               // likewise
  std::filesystem::path executable;  // absolute
  std::filesystem::path icon;        // empty: none
};

// The entry for the executable at `executable`: the icon is the bundle's
// Contents/Resources/icon.png beside Contents/MacOS/ when that file exists.
AutostartEntry make_autostart_entry(std::string id, std::string name, std::string comment,
                                    std::filesystem::path executable);

// The program this process runs (/proc/self/exe), as the path where it is installed: when an
// update has replaced the file since this process started, the link reads "<path> (deleted)"
// and the new file at <path> is meant.
std::filesystem::path running_executable();

// The installed path that a /proc/<pid>/exe link's text names.
std::filesystem::path installed_path(std::string_view proc_exe_link);

// `path` as one quoted argument of an Exec value: inside double quotes each ", `, $ and \ gets
// a backslash, every backslash is then doubled again by the string escaping that all
// desktop-entry values share, and % becomes %%. A relative path, or one with a control
// character (which a desktop-entry value cannot hold), is refused.
Result<std::string> exec_argument(const std::filesystem::path& path);

// The whole entry. `hidden` writes Hidden=true: an entry that switches off one of the same
// name in a system configuration folder.
Result<std::string> autostart_entry_text(const AutostartEntry& entry, bool hidden = false);

class Autostart {
 public:
  // `config_dirs` are the system configuration folders, most important first.
  Autostart(AutostartEntry entry, std::filesystem::path config_home,
            std::vector<std::filesystem::path> config_dirs);

  // For this process's environment: $XDG_CONFIG_HOME and $XDG_CONFIG_DIRS (default /etc/xdg).
  static Autostart for_this_user(AutostartEntry entry);

  // <config home>/autostart/<id>.desktop; empty without a config home.
  std::filesystem::path user_entry_path() const;

  // An entry that is unreadable or not a desktop entry counts as not enabled.
  bool is_enabled() const;

  // On: writes the user's entry for this executable (atomically), replacing any earlier one.
  // Off: removes the user's entry, or, when a system entry would still start the widget,
  // writes one with Hidden=true in its place. Switching to the state it is in changes nothing
  // that the session sees.
  Status set_enabled(bool enabled, const FileWriteCalls& calls = system_file_calls()) const;

 private:
  bool system_entry_enabled() const;

  AutostartEntry entry_;
  std::filesystem::path config_home_;
  std::vector<std::filesystem::path> config_dirs_;
};

}  // namespace velmora::desktop
