/*
 * Tests where the main window opens at start and how it is kept reachable when monitors change,
 * using a fake shell and a temporary place file. move_to_start_place keeps the remembered place
 * when it lies on a connected monitor. Otherwise it puts the window 20 px in from the top right of
 * the primary monitor. keep_window_in_reach installs two handlers: one brings an unreachable
 * window back after a monitor change, and one writes the place file when the user moves the
 * window. A remembered place stores its width, so a window of another width keeps the same right
 * edge. A failed read or write is logged in one line.
 */
#include "app/window_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/saved_place.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

using desktop::testing_support::TempDir;
using desktop::testing_support::write_file;
using testing::FakeApp;

// The fields follow shell::Monitor's order: origin, width and height in pixels, scale, and whether
// the monitor is primary.
shell::Monitor monitor(double x, double y, int width, int height, double scale, bool primary) {
  return {{x, y}, width, height, scale, primary};
}

// Two 1920 x 1080 monitors side by side, the primary on the right.
const std::vector<shell::Monitor> kPrimaryRight = {monitor(0, 0, 1920, 1080, 1, false),
                                                   monitor(1920, 0, 1920, 1080, 1, true)};

struct StartCase {
  const char* name;
  std::vector<shell::Monitor> monitors;
  std::optional<std::string> file;              // the place file's text; none: no file
  std::optional<shell::LogicalPoint> expected;  // none: the window is not moved
  // True only when the case expects something to be logged.
  bool logs = false;
};

TEST(StartPlace, RememberedWhenReachableElseTopRightOfThePrimary) {
  // At scale s the logical width is width / s, and the default x is origin + width / s - 350 - 20.
  // So 2880 / 2 - 370 = 1070, 3840 / 1.5 - 370 = 2190, and 1920 + 1920 - 370 = 3470. Below another
  // monitor, y = 1080 + 20 = 1100. A place remembered at width 320 keeps its right edge: 200 + 320
  // - 350 = 170.
  const std::vector<StartCase> cases = {
      {"one 2880 at scale 2", {monitor(0, 0, 2880, 1800, 2, true)}, {}, {{1070, 20}}},
      {"one 1920 at scale 1", {monitor(0, 0, 1920, 1080, 1, true)}, {}, {{1550, 20}}},
      {"one 3840 at scale 1.5", {monitor(0, 0, 3840, 2160, 1.5, true)}, {}, {{2190, 20}}},
      {"primary on the right, from its own origin", kPrimaryRight, {}, {{3470, 20}}},
      {"primary below another",
       {monitor(0, 0, 1920, 1080, 1, false), monitor(0, 1080, 2560, 1440, 1, true)},
       {},
       {{2190, 1100}}},
      {"remembered on the secondary",
       kPrimaryRight,
       R"({"x":200,"y":300,"width":350})",
       {{200, 300}}},
      {"remembered in the concise width keeps its right edge",
       kPrimaryRight,
       R"({"x":200,"y":300,"width":320})",
       {{170, 300}}},
      {"remembered on a monitor unplugged since",
       {monitor(0, 0, 1920, 1080, 1, true)},
       R"({"x":2500,"y":300,"width":350})",
       {{1550, 20}}},
      {"remembered above every monitor",
       kPrimaryRight,
       R"({"x":200,"y":-400,"width":350})",
       {{3470, 20}}},
      {"a corrupt file is reported and ignored", kPrimaryRight, "{\"x\":", {{3470, 20}}, true},
      {"no primary and nothing remembered: the created place stays",
       {monitor(0, 0, 1920, 1080, 1, false)},
       {},
       std::nullopt},
      {"no monitor at all", {}, R"({"x":200,"y":300,"width":350})", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "velmora-widget" / "window-place.json";
    if (c.file) write_file(file, *c.file);
    FakeApp app;
    app.connected = c.monitors;
    std::ostringstream log;
    // The full view's 350 x 420 size is passed; both the default place and the right-edge
    // conversion use its width.
    move_to_start_place(app, *app.main_window, {350, 420}, file, log);
    if (c.expected) {
      ASSERT_TRUE(app.main_window->position.has_value()) << c.name;
      EXPECT_DOUBLE_EQ(app.main_window->position->x, c.expected->x) << c.name;
      EXPECT_DOUBLE_EQ(app.main_window->position->y, c.expected->y) << c.name;
    } else {
      EXPECT_FALSE(app.main_window->position.has_value()) << c.name;
    }
    // Only the corrupt file is expected to log; a missing file is silent.
    EXPECT_EQ(!log.str().empty(), c.logs) << c.name << ": " << log.str();
  }
}

// After a monitor change: the window labelled "main" is looked up afresh and moved back only
// when it is off every monitor; the move is not remembered.
TEST(KeepInReach, AWindowLeftOffEveryMonitorComesBack) {
  struct Case {
    const char* name;
    shell::LogicalPoint at;
    double width;
    std::vector<shell::Monitor> after;
    std::optional<shell::LogicalPoint> expected;
  };
  // After each change only the monitor starting at 1920 remains. Its top-right place is 1920 +
  // 1920 - 350 - 20 = 3470, y 20, whether the window was 350 or 320 wide. A window at 1800 that is
  // 350 wide reaches 2150, so it overlaps the remaining monitor and stays put.
  const std::vector<Case> cases = {
      {"on the monitor that was unplugged",
       {200, 300},
       350,
       {monitor(1920, 0, 1920, 1080, 1, true)},
       {{3470, 20}}},
      {"concise on the unplugged monitor",
       {1500, 20},
       320,
       {monitor(1920, 0, 1920, 1080, 1, true)},
       {{3470, 20}}},
      {"on the monitor that stays",
       {2500, 300},
       350,
       {monitor(1920, 0, 1920, 1080, 1, true)},
       std::nullopt},
      {"reachable by its band across the edge",
       {1800, 300},
       350,
       {monitor(1920, 0, 1920, 1080, 1, true)},
       std::nullopt},
      {"no primary left: the first monitor's top right",
       {200, 300},
       350,
       {monitor(1920, 0, 1920, 1080, 1, false)},
       {{3470, 20}}},
      {"no monitor at all: it stays", {200, 300}, 350, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "window-place.json";
    FakeApp app;
    app.connected = kPrimaryRight;
    // The window is placed before the handler is installed, and its size gives the width that
    // decides whether it overlaps a monitor.
    app.main_window->position = c.at;
    app.main_window->size = {c.width, 200};
    std::ostringstream log;
    keep_window_in_reach(app, *app.main_window, "main", file, log);
    // keep_window_in_reach must have installed the monitor-change handler.
    ASSERT_TRUE(app.monitors_changed) << c.name;
    app.connected = c.after;
    // Cleared so that the first recorded call is the handler's own lookup.
    app.calls.clear();
    app.monitors_changed();
    const shell::LogicalPoint want = c.expected.value_or(c.at);
    EXPECT_DOUBLE_EQ(app.main_window->position->x, want.x) << c.name;
    EXPECT_DOUBLE_EQ(app.main_window->position->y, want.y) << c.name;
    // A move made by this handler is never written as a remembered place.
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    // The handler finds the window again by its label instead of keeping the reference passed at
    // install time.
    EXPECT_EQ(app.calls.front(), "window:main") << c.name;
  }

  // The window closed in the meantime: nothing to move.
  FakeApp app;
  std::ostringstream log;
  // An empty place path is enough here, because this handler writes nothing.
  keep_window_in_reach(app, *app.main_window, "main", "", log);
  app.main_window.reset();
  app.connected = {};
  app.monitors_changed();
  // The lookup still happens after the window is gone, and it is the last request, so nothing is
  // moved.
  EXPECT_EQ(app.calls.back(), "window:main");
}

TEST(KeepInReach, WhereTheUserLeavesTheWindowIsWhereTheNextStartOpensIt) {
  TempDir dir;
  const auto file = dir.path() / "velmora-widget" / "window-place.json";
  {
    FakeApp app;
    app.connected = kPrimaryRight;
    std::ostringstream log;
    keep_window_in_reach(app, *app.main_window, "main", file, log);
    ASSERT_TRUE(app.main_window->user_move);
    // The right edge of this place is 640 + 320 = 960.
    app.main_window->user_move({640, 480}, 320);  // dragged in the concise view
    // A successful write logs nothing.
    EXPECT_EQ(log.str(), "");
  }
  FakeApp next;
  next.connected = kPrimaryRight;
  std::ostringstream log;
  move_to_start_place(next, *next.main_window, {350, 420}, file, log);
  ASSERT_TRUE(next.main_window->position.has_value());
  // Opened in the full view with the right edge the concise window had.
  EXPECT_DOUBLE_EQ(next.main_window->position->x, 610);
  EXPECT_DOUBLE_EQ(next.main_window->position->y, 480);
}

TEST(KeepInReach, APlaceThatCannotBeWrittenIsOneLineAndKeepsTheOldFile) {
  TempDir dir;
  // A regular file where the folder should be: the place cannot be written below it.
  write_file(dir.path() / "blocked", "not a folder");
  const auto blocked = dir.path() / "blocked" / "window-place.json";
  // A place out of range is refused and the file written before stays.
  const auto file = dir.path() / "window-place.json";
  ASSERT_TRUE(desktop::save_place(file, {10, 20, 350}).ok());
  // Two writes that must fail: one below a path that is a regular file, and one with an x far out
  // of range.
  for (const auto& [path, place, width] : {std::tuple{blocked, shell::LogicalPoint{1, 2}, 350.0},
                                           std::tuple{file, shell::LogicalPoint{1e12, 2}, 350.0}}) {
    FakeApp app;
    std::ostringstream log;
    keep_window_in_reach(app, *app.main_window, "main", path, log);
    // The user-move handler writes the place, and each failure must produce exactly one log line
    // naming it.
    app.main_window->user_move(place, width);
    const std::string text = log.str();
    EXPECT_NE(text.find("cannot remember the window's place"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  const auto kept = desktop::read_place(file);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  // The refused out-of-range write left the earlier {10, 20, 350} place untouched.
  EXPECT_EQ((*kept)->x, 10);
}

}  // namespace
}  // namespace velmora::app
