// The user's configuration folder as the XDG base directory rules name it.
#pragma once

#include <filesystem>

namespace velmora::desktop {

// $XDG_CONFIG_HOME when it is set to an absolute path (a relative one is ignored, as the rules
// require), otherwise $HOME/.config; with no usable $HOME, the home folder from the password
// database. Empty when none of these gives an absolute path.
std::filesystem::path config_home_from(const char* xdg_config_home, const char* home);

// The same from this process's environment.
std::filesystem::path config_home();

// The folder of the widget's own files: <config home>/velmora-widget.
std::filesystem::path widget_config_dir();

}  // namespace velmora::desktop
