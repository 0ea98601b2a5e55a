/*
 * Drives the application setup hook against a fake shell and records every request it makes of the
 * application and the main window, in order. The fixture points the user configuration folder at a
 * temporary directory and connects one 1920 x 1080 primary monitor. That makes the default start
 * place predictable and keeps remembered places in the temporary folder. The tests check the full
 * sequence of steps and which steps drop out when the window, the monitors or self-update are
 * absent. They also check that a tray failure ends setup early and what the window's label, width,
 * transparency and remembered place change.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/saved_place.h"
#include "support/fake_shell.h"
#include "support/fake_update_launcher.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

using testing::Calls;
using testing::FakeApp;
using testing::FakeUpdateLauncher;

// Builds the context from a configuration; a failed build is reported at this call rather than
// where the context is later used.
AppContext test_context(AppConfig config = compiled_config()) {
  auto context = build_app_context(std::move(config));
  EXPECT_TRUE(context.ok());
  return std::move(context).value();
}

// The setup hook's requests, application and window alike, in the order it made them. The
// remembered place is read from and written to a private configuration folder.
struct SetupTest : ::testing::Test {
  FakeApp app;
  // The launcher records into the app's call list, so update checks appear in the same sequence as
  // the shell calls.
  FakeUpdateLauncher launcher{app.calls};
  desktop::testing_support::TempDir config_home;
  SetupTest() {
    // Overwrites any inherited value so desktop::place_file() resolves inside the temporary
    // folder; the destructor removes the variable again.
    setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);
    // A primary monitor at the origin, 1920 x 1080 at scale 1, puts the default place at x = 1920
    // - 350 - 20 = 1550, y = 20.
    app.connected = {shell::Monitor{{0, 0}, 1920, 1080, 1, true}};
  }
  ~SetupTest() override { unsetenv("XDG_CONFIG_HOME"); }
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  // The order is checked step by step. The tray comes before the window lookup, and the place is
  // set before the move and monitor handlers are installed. The window is shown and focused before
  // the quiet update check.
  EXPECT_EQ(app.calls,
            (Calls{"set_accessory_activation_policy", "create_tray:6", "window:main",
                   "set_visible_on_all_workspaces:true", "monitors", "set_outer_position:1550,20",
                   "on_user_move", "on_monitors_changed", "set_shape_without_compositor", "show",
                   "focus", "check_for_updates:quiet"}));
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->about.version, "1.0.9");
}

TEST_F(SetupTest, WindowFailuresAndMissingPiecesDoNotStopIt) {
  // With no monitors the list is still requested, but set_outer_position drops out.
  app.connected.clear();  // no monitor known: the window keeps its place
  // The fake window is set to fail its requests; each window step is still made and setup still
  // succeeds.
  app.main_window->failing = {"*"};
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6", "window:main",
                              "set_visible_on_all_workspaces:true", "monitors", "on_user_move",
                              "on_monitors_changed", "set_shape_without_compositor", "show",
                              "focus", "check_for_updates:quiet"}));

  app.calls.clear();
  // Without a main window, every window step after the lookup is skipped, but the update check
  // still runs.
  app.main_window.reset();
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6", "window:main",
                              "check_for_updates:quiet"}));
}

TEST_F(SetupTest, WithoutSelfUpdateTheMenuHasNoUpdateItemAndNothingIsChecked) {
  struct Case {
    bool self_update;
    Calls calls;
    std::vector<std::string> menu;
  };
  // The tray's item count follows self-update: six items with Check for Updates, five without it.
  // Without self-update no update check is requested.
  const std::vector<Case> cases = {
      {true,
       {"set_accessory_activation_policy", "create_tray:6", "window:main",
        "set_visible_on_all_workspaces:true", "monitors", "set_outer_position:1550,20",
        "on_user_move", "on_monitors_changed", "set_shape_without_compositor", "show", "focus",
        "check_for_updates:quiet"},
       {"Show/Hide Widget", "About Velmora Widget", "Check for Updates", "Start at Login", "",
        "Quit"}},
      {false,
       {"set_accessory_activation_policy", "create_tray:5", "window:main",
        "set_visible_on_all_workspaces:true", "monitors", "set_outer_position:1550,20",
        "on_user_move", "on_monitors_changed", "set_shape_without_compositor", "show", "focus"},
       {"Show/Hide Widget", "About Velmora Widget", "Start at Login", "", "Quit"}},
  };
  for (const auto& c : cases) {
    // The same fixture app serves both rounds, so its call list is cleared each time.
    app.calls.clear();
    AppConfig config = compiled_config();
    config.self_update = c.self_update;
    ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
    EXPECT_EQ(app.calls, c.calls) << "self-update " << c.self_update;
    ASSERT_TRUE(app.tray.has_value());
    std::vector<std::string> menu;
    for (const auto& item : app.tray->items) menu.push_back(item.text);
    EXPECT_EQ(menu, c.menu) << "self-update " << c.self_update;
  }
}

TEST_F(SetupTest, ATrayFailureEndsItBeforeTheWindowSteps) {
  app.tray_fails = true;
  const Status status = setup(app, test_context(), launcher);
  ASSERT_FALSE(status.ok());
  // The tray's error is returned as is, and no window step or update check follows it.
  EXPECT_EQ(status.error().message, "cannot create the tray icon");
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6"}));
}

TEST_F(SetupTest, TheWindowsLabelAndWidthComeFromTheConfiguration) {
  AppConfig config = compiled_config();
  // The fake app knows no window by this label, so the lookup finds nothing and only the
  // non-window steps remain.
  config.windows.front().label = "widget";
  config.windows.front().width = 300;
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  // FakeApp knows no window "widget": looked up by the configured label, nothing is moved.
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6", "window:widget",
                              "check_for_updates:quiet"}));

  // The default place reserves the full view's 350 px whatever the window's width; a
  // remembered place keeps its right edge for the configured width.
  config.windows.front().label = "main";
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  // 1920 - 350 - 20 = 1550, using the full 350 px width although the window is 300 px wide.
  EXPECT_EQ(app.main_window->position->x, 1920 - 350 - 20);
  // A remembered place at x 1000 with width 320 has its right edge at 1320.
  ASSERT_TRUE(desktop::save_place(desktop::place_file(), {1000, 100, 320}).ok());
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  // 1000 + 320 - 300 = 1020, so the 300 px window keeps the 1320 right edge; y is taken as
  // remembered.
  EXPECT_EQ(app.main_window->position->x, 1000 + 320 - 300);
  EXPECT_EQ(app.main_window->position->y, 100);
}

TEST_F(SetupTest, TheRememberedPlaceIsInTheUsersConfigurationFolder) {
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  ASSERT_TRUE(app.main_window->user_move);
  // Simulates the user leaving the window at (40, 60) with width 350; the handler writes the place
  // straight away.
  app.main_window->user_move({40, 60}, 350);
  const auto saved =
      desktop::read_place(config_home.path() / "velmora-widget" / "window-place.json");
  ASSERT_TRUE(saved.ok() && saved->has_value());
  EXPECT_EQ((*saved)->x, 40);
  EXPECT_EQ((*saved)->y, 60);
  EXPECT_EQ((*saved)->width, 350);
}

TEST_F(SetupTest, TheShapeWithoutACompositorIsTheCard) {
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  ASSERT_TRUE(app.main_window->shape);
  const auto rects = app.main_window->shape(350, 420);
  ASSERT_FALSE(rects.empty());
  // The card's corners are cut: the top row is narrower than the card, and the margins stay
  // outside every rectangle.
  int top = 420;
  int bottom = 0;
  for (const auto& r : rects) {
    EXPECT_GE(r.x, 10);
    EXPECT_LE(r.x + r.width, 340);
    top = std::min(top, r.y);
    bottom = std::max(bottom, r.y + r.height);
  }
  // The card is the 350 x 420 window less a 10 px margin on every side: 330 x 400, from (10, 10)
  // to (340, 410).
  EXPECT_EQ(top, 10);
  EXPECT_EQ(bottom, 410);
  // The first rectangle is taken as the top row; being narrower than 330 shows that the corners
  // are cut.
  EXPECT_LT(rects.front().width, 330);

  // An opaque window needs no shape.
  AppConfig config = compiled_config();
  config.windows.front().transparent = false;
  // Cleared first, so the check below shows whether this setup installed a shape.
  app.main_window->shape = nullptr;
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  EXPECT_FALSE(app.main_window->shape);
}

}  // namespace
}  // namespace velmora::app
