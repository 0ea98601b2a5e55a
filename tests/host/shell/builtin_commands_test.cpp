/*
 * Checks the built-in command layer against one SecurityConfig with three capabilities. It runs
 * is_allowed over a table of command, window and local or remote page, then calls
 * run_builtin_command to check refusals, answers drawn from PackageInfo and the FakeWindow, and
 * the argument checks of emit. A capability grants only the sets it names, only to its own
 * windows, and, when local_only, only to local pages, and command names must match exactly.
 * Refused commands are checked to leave the fake's calls, emitted events and window state
 * untouched.
 */
#include "shell/builtin_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.h"

namespace velmora::shell {
namespace {

using testing::Calls;
using testing::FakeApp;

// The main window's page gets every default set; a second window only events; a window
// "viewer" gets the window queries even for a page from elsewhere.
SecurityConfig test_security() {
  SecurityConfig security;
  security.capabilities = {
      Capability{.local_only = true, .windows = {"main"}, .permissions = {"shell:default"}},
      Capability{.local_only = true, .windows = {"aux"}, .permissions = {"shell:event:default"}},
      Capability{
          .local_only = false, .windows = {"viewer"}, .permissions = {"shell:window:default"}},
  };
  return security;
}

PackageInfo test_package() {
  PackageInfo package;
  package.product_name = "Test Widget";
  package.version = "3.4.5";
  return package;
}
const PackageInfo kPackage = test_package();

TEST(BuiltinPermissions, EachCapabilityGrantsItsSetsToItsWindowsOnly) {
  const SecurityConfig security = test_security();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // Each row gives the command, the window label, whether the page is local and the expected
  // answer, and a failure prints these so the row can be found.
  const Case cases[] = {
      // The main window's local page: the read-only queries and events.
      {"shell:event|listen", "main", true, true},
      {"shell:event|unlisten", "main", true, true},
      {"shell:event|emit", "main", true, true},
      {"shell:app|name", "main", true, true},
      {"shell:app|version", "main", true, true},
      {"shell:window|scale_factor", "main", true, true},
      {"shell:window|is_visible", "main", true, true},
      // Nothing that changes a window, and nothing the shell does not implement.
      {"shell:window|set_always_on_top", "main", true, false},
      {"shell:window|set_size", "main", true, false},
      {"shell:window|start_dragging", "main", true, false},
      {"shell:window|close", "main", true, false},
      {"shell:window|show", "main", true, false},
      {"shell:window|hide", "main", true, false},
      {"shell:window|inner_size", "main", true, false},
      {"shell:window|fly", "main", true, false},
      {"shell:default", "main", true, false},
      {"shell:event|listen ", "main", true, false},
      {"Shell:event|listen", "main", true, false},
      // A local-only capability gives a page from elsewhere nothing.
      {"shell:event|listen", "main", false, false},
      {"shell:app|version", "main", false, false},
      // One area's set grants that area only.
      {"shell:event|listen", "aux", true, true},
      {"shell:event|emit", "aux", true, true},
      {"shell:app|version", "aux", true, false},
      {"shell:window|is_visible", "aux", true, false},
      // A capability that is not local-only applies to any page of its window.
      {"shell:window|scale_factor", "viewer", false, true},
      {"shell:window|scale_factor", "viewer", true, true},
      {"shell:event|listen", "viewer", false, false},
      // A window no capability names gets nothing.
      {"shell:event|listen", "other", true, false},
      {"shell:event|listen", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed(security, c.window, c.local, c.command), c.allowed)
        << c.command << " in " << c.window << (c.local ? " (local)" : " (remote)");
  }
  // With no capability at all, nothing is allowed, not even on the main window's local page.
  EXPECT_FALSE(is_allowed(SecurityConfig{}, "main", true, "shell:event|listen"));
}

TEST(BuiltinCommands, ARefusedCommandNamesItselfAndTheWindowAndDoesNothing) {
  const SecurityConfig security = test_security();
  FakeApp app;
  // Each row is refused for its own reason: a set the window lacks, a remote page under a
  // local-only capability, a window no capability names, and a window set that "aux" was never
  // given.
  for (const auto& [name, window, local] :
       {std::tuple{"shell:window|set_always_on_top", "main", true},
        std::tuple{"shell:event|emit", "main", false},
        std::tuple{"shell:event|emit", "other", true},
        std::tuple{"shell:window|is_visible", "aux", true}}) {
    // The arguments would turn always-on-top off and name an event, so a refused command that
    // still ran would show in on_top or in the emitted list.
    const Reply reply = run_builtin_command(security, window, local, name,
                                            {{"alwaysOnTop", false}, {"event", "update-status"}},
                                            *app.main_window, {kPackage, app});
    ASSERT_FALSE(reply.ok()) << name;
    EXPECT_EQ(reply.error().message,
              "command `" + std::string(name) + "` is not allowed for window `" + window + "`");
  }
  EXPECT_TRUE(app.calls.empty());
  EXPECT_TRUE(app.emitted().empty());
  // FakeWindow starts with on_top true, so true here means set_always_on_top never ran.
  EXPECT_TRUE(app.main_window->on_top);
}

TEST(BuiltinCommands, AllowedCommandsAnswerFromThePackageAndTheWindow) {
  const SecurityConfig security = test_security();
  FakeApp app;
  // Both values differ from the FakeWindow defaults of 1 and visible, so the answers can only have
  // come from the window.
  app.main_window->scale = 2;
  app.main_window->visible = false;
  const auto run = [&](const char* name, const nlohmann::json& args = nlohmann::json::object()) {
    return run_builtin_command(security, "main", true, name, args, *app.main_window,
                               {kPackage, app});
  };
  EXPECT_EQ(run("shell:app|name").value(), "Test Widget");
  EXPECT_EQ(run("shell:app|version").value(), "3.4.5");
  EXPECT_EQ(run("shell:window|scale_factor").value(), 2.0);
  EXPECT_EQ(run("shell:window|is_visible").value(), false);
  // listen and unlisten answer JSON null and, unlike emit, send no event to the pages.
  EXPECT_TRUE(run("shell:event|listen", {{"event", "update-status"}})->is_null());
  EXPECT_TRUE(run("shell:event|unlisten", {{"event", "update-status"}, {"id", 1}})->is_null());
  EXPECT_TRUE(app.emitted().empty());

  // A window query that fails answers its failure.
  app.main_window->failing = {"scale_factor"};
  // With "scale_factor" in failing the fake answers kFakeFailure, and the reply carries that
  // message unchanged.
  const Reply failed = run("shell:window|scale_factor");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, testing::kFakeFailure);
}

TEST(BuiltinCommands, EmitBroadcastsThePagesEventToEveryPage) {
  const SecurityConfig security = test_security();
  FakeApp app;
  const auto emit = [&](const nlohmann::json& args) {
    return run_builtin_command(security, "main", true, "shell:event|emit", args, *app.main_window,
                               {kPackage, app});
  };
  // The payload is given as "text" and then "n" but comes out as n before text: nlohmann::json
  // keeps object keys sorted, and that order carries into the ordered_json that the fake records.
  ASSERT_TRUE(emit({{"event", "note"}, {"payload", {{"text", "hi"}, {"n", 2}}}}).ok());
  ASSERT_TRUE(emit({{"event", "bare"}}).ok());
  // A missing, numeric or null event name and an array in place of an object are each refused with
  // a message that mentions `event`, and none of them emits anything.
  for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"event", 5}},
                          nlohmann::json{{"event", nullptr}}, nlohmann::json::array()}) {
    const Reply reply = emit(bad);
    ASSERT_FALSE(reply.ok()) << bad.dump();
    EXPECT_NE(reply.error().message.find("`event`"), std::string::npos);
  }
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "note");
  EXPECT_EQ(emitted[0].payload, (nlohmann::ordered_json{{"n", 2}, {"text", "hi"}}));
  EXPECT_EQ(emitted[1].event, "bare");
  // An emit without a payload sends JSON null as its payload.
  EXPECT_TRUE(emitted[1].payload.is_null());
}

}  // namespace
}  // namespace velmora::shell
