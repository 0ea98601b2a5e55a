#include "app/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Records the order of every request the setup hook makes.
struct Log {
  std::vector<std::string> calls;
};

class LoggingWindow : public shell::Window {
 public:
  explicit LoggingWindow(Log& log) : log_(log) {}
  bool fail_everything = false;
  Status set_content_size(shell::LogicalSize) override { return record("size"); }
  Result<double> outer_width_physical() override { return 350.0; }
  Result<double> scale_factor() override { return 1.0; }
  Status set_always_on_top(bool) override { return record("on_top"); }
  Status start_drag() override { return record("drag"); }
  Status request_close() override { return record("close"); }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status focus() override { return record("focus"); }
  Result<bool> is_visible() override { return true; }
  Status set_visible_on_all_workspaces(bool) override { return record("all_workspaces"); }
  Status set_outer_position(shell::LogicalPoint p) override {
    return record("move " + std::to_string(static_cast<int>(p.x)) + "," +
                  std::to_string(static_cast<int>(p.y)));
  }

 private:
  Status record(std::string call) {
    log_.calls.push_back(std::move(call));
    if (fail_everything) return make_error("window request failed");
    return Status::success();
  }
  Log& log_;
};

class LoggingApp : public shell::App {
 public:
  explicit LoggingApp(Log& log) : log_(log), main_(log) {}
  std::optional<shell::Monitor> monitor = shell::Monitor{1920, 1};
  bool has_main = true;
  bool tray_fails = false;
  std::vector<std::string> tray_texts;  // the menu's items, top to bottom
  LoggingWindow& main() { return main_; }

  shell::Window* window(std::string_view label) override {
    return has_main && label == "main" ? &main_ : nullptr;
  }
  std::optional<shell::Monitor> primary_monitor() override { return monitor; }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
  Status create_tray(shell::TraySpec tray_spec) override {
    log_.calls.push_back("tray " + std::to_string(tray_spec.items.size()));
    tray_texts.clear();
    for (const auto& item : tray_spec.items) tray_texts.push_back(item.text);
    if (tray_fails) return make_error("cannot create the tray icon");
    return Status::success();
  }
  Status set_accessory_activation_policy() override {
    log_.calls.push_back("accessory");
    return Status::success();
  }

 private:
  Log& log_;
  LoggingWindow main_;
};

class LoggingLauncher : public update::UpdateLauncher {
 public:
  explicit LoggingLauncher(Log& log) : log_(log) {}
  void check_for_updates(bool quiet) override {
    log_.calls.push_back(quiet ? "check quiet" : "check");
  }
  void install_update() override { log_.calls.push_back("install"); }

 private:
  Log& log_;
};

AppContext test_context() {
  auto context = build_app_context(compiled_config());
  EXPECT_TRUE(context.ok());
  return std::move(context).value();
}

TEST(SetupHook, RunsItsStepsInOrder) {
  Log log;
  LoggingApp app(log);
  LoggingLauncher launcher(log);
  ASSERT_TRUE(setup(app, test_context(), launcher).ok());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"accessory", "tray 5", "all_workspaces",
                                                 "move 1550,20", "show", "focus", "check quiet"}));
}

TEST(SetupHook, WindowFailuresAndMissingPiecesDoNotStopIt) {
  {
    Log log;
    LoggingApp app(log);
    app.monitor = std::nullopt;  // unknown primary monitor: the window keeps its place
    app.main().fail_everything = true;
    LoggingLauncher launcher(log);
    ASSERT_TRUE(setup(app, test_context(), launcher).ok());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"accessory", "tray 5", "all_workspaces", "show",
                                                   "focus", "check quiet"}));
  }
  {
    Log log;
    LoggingApp app(log);
    app.has_main = false;
    LoggingLauncher launcher(log);
    ASSERT_TRUE(setup(app, test_context(), launcher).ok());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"accessory", "tray 5", "check quiet"}));
  }
}

TEST(SetupHook, WithoutSelfUpdateTheMenuHasNoUpdateItemAndNothingIsChecked) {
  struct Case {
    bool self_update;
    std::vector<std::string> calls;
    std::vector<std::string> menu;
  };
  const std::vector<Case> cases = {
      {true,
       {"accessory", "tray 5", "all_workspaces", "move 1550,20", "show", "focus", "check quiet"},
       {"Show/Hide Widget", "About Velmora Widget", "Check for Updates", "", "Quit"}},
      {false,
       {"accessory", "tray 4", "all_workspaces", "move 1550,20", "show", "focus"},
       {"Show/Hide Widget", "About Velmora Widget", "", "Quit"}},
  };
  for (const auto& c : cases) {
    Log log;
    LoggingApp app(log);
    LoggingLauncher launcher(log);
    AppContext context = test_context();
    context.config.self_update = c.self_update;
    ASSERT_TRUE(setup(app, context, launcher).ok());
    EXPECT_EQ(log.calls, c.calls) << "self-update " << c.self_update;
    EXPECT_EQ(app.tray_texts, c.menu) << "self-update " << c.self_update;
  }
}

TEST(SetupHook, ATrayFailureEndsItBeforeTheWindowSteps) {
  Log log;
  LoggingApp app(log);
  app.tray_fails = true;
  LoggingLauncher launcher(log);
  const Status status = setup(app, test_context(), launcher);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "cannot create the tray icon");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"accessory", "tray 5"}));
}

}  // namespace
}  // namespace velmora::app
