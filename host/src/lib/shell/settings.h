// The settings the platform layer builds the application from: the package's identity, the
// windows to create, and which of the shell's own commands a page may call. The program
// fills them from its compiled-in configuration; nothing here names this program.
#pragma once

#include <string>
#include <vector>

namespace velmora::shell {

// Who the program is; the About panel and the shell's app queries answer from it, and the
// package name names the program's data and runtime folders.
struct PackageInfo {
  std::string product_name;
  std::string version;
  // Reverse-DNS application id: the desktop entry, the autostart entry and the session
  // bus name of the one running instance are all named by it.
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::string website;
  std::string website_label;
  std::string copyright;
};

struct Rgba {
  int red = 0, green = 0, blue = 0, alpha = 255;
};

// One window the shell creates at start-up, with the web view that shows `url` from the
// program's own scheme.
struct WindowConfig {
  std::string label;  // the name the program looks the window up by
  bool create = true;
  std::string url;  // relative to the program's own scheme, e.g. "index.html"
  std::string title;
  double width = 800;  // content size in logical pixels
  double height = 600;
  bool center = false;
  bool resizable = true;  // by the user; the program's own size requests always apply
  bool closable = true;
  bool decorations = true;
  bool transparent = false;  // see-through window background
  Rgba background_color;     // of the window and its web view
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;  // takes the focus when shown
  bool focusable = true;
  // The web view keeps no storage beyond the window's life.
  bool incognito = false;
};

// Grants `permissions` to the pages of the windows labelled in `windows`.
struct Capability {
  bool local_only = true;  // only pages served from the program's own assets
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "shell:default" or one area's "shell:<area>:default"
};

struct SecurityConfig {
  std::vector<Capability> capabilities;
};

}  // namespace velmora::shell
