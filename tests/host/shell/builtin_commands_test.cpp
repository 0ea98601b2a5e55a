#include "shell/builtin_commands.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

class StubWindow : public Window {
 public:
  bool on_top = true;
  Status set_content_size(LogicalSize) override { return Status::success(); }
  Result<double> outer_width_physical() override { return 700.0; }
  Result<double> scale_factor() override { return 2.0; }
  Status set_always_on_top(bool value) override {
    on_top = value;
    return Status::success();
  }
  Status start_drag() override { return Status::success(); }
  Status request_close() override { return Status::success(); }
  Status show() override { return Status::success(); }
  Status hide() override { return Status::success(); }
  Status focus() override { return Status::success(); }
  Result<bool> is_visible() override { return true; }
  Status set_visible_on_all_workspaces(bool) override { return Status::success(); }
  Status set_outer_position(LogicalPoint) override { return Status::success(); }
};

TEST(BuiltinPermissions, TheMainWindowMayListenAndQueryButNotChangeItself) {
  const auto security = app::compiled_config().security;
  struct Case {
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"shell:event|listen", true},
      {"shell:event|unlisten", true},
      {"shell:event|emit", true},
      {"shell:window|scale_factor", true},
      {"shell:window|is_visible", true},
      {"shell:app|version", true},
      {"shell:window|internal_toggle_maximize", true},
      {"shell:window|set_always_on_top", false},
      {"shell:window|set_size", false},
      {"shell:window|start_dragging", false},
      {"shell:window|close", false},
      {"shell:window|show", false},
      {"shell:window|hide", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed(security, "main", true, c.command), c.allowed) << c.command;
    // Another window, or a page not served from the program's assets, gets nothing.
    EXPECT_FALSE(is_allowed(security, "other", true, c.command)) << c.command;
    EXPECT_FALSE(is_allowed(security, "main", false, c.command)) << c.command;
  }
}

TEST(BuiltinCommands, ARefusedCommandNamesItselfAndChangesNothing) {
  const auto security = app::compiled_config().security;
  StubWindow window;
  const auto reply = run_builtin_command(security, "main", true, "shell:window|set_always_on_top",
                                         {{"alwaysOnTop", false}}, window);
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().message.find("shell:window|set_always_on_top"), std::string::npos);
  EXPECT_NE(reply.error().message.find("not allowed"), std::string::npos);
  EXPECT_TRUE(window.on_top);
}

TEST(BuiltinCommands, AllowedCommandsAnswer) {
  const auto security = app::compiled_config().security;
  StubWindow window;
  EXPECT_TRUE(run_builtin_command(security, "main", true, "shell:event|listen",
                                  {{"event", "update-status"}}, window)
                  ->is_null());
  EXPECT_EQ(
      run_builtin_command(security, "main", true, "shell:window|scale_factor", {}, window).value(),
      2.0);
  const auto unknown = run_builtin_command(security, "main", true, "shell:window|fly", {}, window);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("shell:window|fly"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
