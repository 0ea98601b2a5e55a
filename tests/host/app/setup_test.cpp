#include "app/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "support/fake_update_launcher.h"

namespace velmora::app {
namespace {

using testing::Calls;
using testing::FakeApp;
using testing::FakeUpdateLauncher;

AppContext test_context(AppConfig config = compiled_config()) {
  auto context = build_app_context(std::move(config));
  EXPECT_TRUE(context.ok());
  return std::move(context).value();
}

// The setup hook's requests, application and window alike, in the order it made them.
struct SetupTest : ::testing::Test {
  FakeApp app;
  FakeUpdateLauncher launcher{app.calls};
  SetupTest() { app.monitor = shell::Monitor{1920, 1}; }
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  EXPECT_EQ(app.calls,
            (Calls{"set_accessory_activation_policy", "create_tray:6", "window:main",
                   "set_visible_on_all_workspaces:true", "primary_monitor",
                   "set_outer_position:1550,20", "show", "focus", "check_for_updates:quiet"}));
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->about.version, "1.0.9");
}

TEST_F(SetupTest, WindowFailuresAndMissingPiecesDoNotStopIt) {
  app.monitor = std::nullopt;  // unknown primary monitor: the window keeps its place
  app.main_window->failing = {"*"};
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6", "window:main",
                              "set_visible_on_all_workspaces:true", "primary_monitor", "show",
                              "focus", "check_for_updates:quiet"}));

  app.calls.clear();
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
  const std::vector<Case> cases = {
      {true,
       {"set_accessory_activation_policy", "create_tray:6", "window:main",
        "set_visible_on_all_workspaces:true", "primary_monitor", "set_outer_position:1550,20",
        "show", "focus", "check_for_updates:quiet"},
       {"Show/Hide Widget", "About Velmora Widget", "Check for Updates", "Start at Login", "",
        "Quit"}},
      {false,
       {"set_accessory_activation_policy", "create_tray:5", "window:main",
        "set_visible_on_all_workspaces:true", "primary_monitor", "set_outer_position:1550,20",
        "show", "focus"},
       {"Show/Hide Widget", "About Velmora Widget", "Start at Login", "", "Quit"}},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(status.error().message, "cannot create the tray icon");
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6"}));
}

TEST_F(SetupTest, TheWindowsLabelAndWidthComeFromTheConfiguration) {
  AppConfig config = compiled_config();
  config.windows.front().label = "widget";
  config.windows.front().width = 300;
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  // FakeApp knows no window "widget": looked up by the configured label, nothing is moved.
  EXPECT_EQ(app.calls, (Calls{"set_accessory_activation_policy", "create_tray:6", "window:widget",
                              "check_for_updates:quiet"}));

  app.calls.clear();
  config.windows.front().label = "main";
  ASSERT_TRUE(setup(app, test_context(config), launcher).ok());
  EXPECT_EQ(app.main_window->position->x, 1920 - 300 - 20);
}

}  // namespace
}  // namespace velmora::app
