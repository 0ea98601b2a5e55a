/*
 * Tests the command dispatcher: handle_command takes a command name, its JSON arguments and a
 * CommandContext, and gives back a reply, or nothing when the name is not a command. Harness
 * connects a FakeWindow and a FakeUpdateLauncher, which record their calls in Calls lists, to an
 * UpdateState and a full view of 350 by 420. The tests then compare those lists and the fake
 * window's size, position and pinned flag after each request. They cover exact name matching,
 * argument checks that leave everything untouched, sizing under display scale and text size, moves
 * that keep the right edge in place, a failure halting the later window steps, and the update
 * commands with self-update switched off.
 */
#include "commands/command_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/window_commands.h"
#include "support/fake_shell.h"
#include "support/fake_update_launcher.h"

namespace velmora::commands {
namespace {

using nlohmann::json;

using testing::Calls;
using testing::FakeUpdateLauncher;
using testing::FakeWindow;

// Members are initialised in declaration order, so the Calls lists come before the fakes built
// from them and the context comes last. The tests treat 350 by 420 and pinned as the fake window's
// starting state.
struct Harness {
  Calls window_calls;
  Calls launcher_calls;
  FakeWindow window{window_calls};
  update::UpdateState state;
  FakeUpdateLauncher launcher{launcher_calls};
  CommandContext context{window, state, launcher, {350, 420}};

  // Returns nothing only for a name that is not a command; a recognised name always gives a reply,
  // which may carry an error.
  std::optional<shell::Reply> call(std::string_view name, const json& args) {
    return handle_command(name, args, context);
  }
};

// Matching is exact: a different case, a trailing space, a prefix, an extra suffix or the empty
// name are all refused, and a refused name reaches neither fake.
TEST(CommandMatching, OnlyExactNamesAreHandled) {
  for (const char* name :
       {"start_drag", "close_window", "toggle_always_on_top", "resize_window", "set_height",
        "get_update_status", "check_for_updates", "install_update"}) {
    Harness h;
    EXPECT_TRUE(h.call(name, json::object()).has_value()) << name;
  }
  for (const char* name : {"Start_drag", "start_drag ", "start", "start_drag_", "SET_HEIGHT", "",
                           "install_updates", "shell:window|close"}) {
    Harness h;
    EXPECT_FALSE(h.call(name, json::object()).has_value()) << '"' << name << '"';
    EXPECT_TRUE(h.window_calls.empty());
    EXPECT_TRUE(h.launcher_calls.empty());
  }
}

// Every command with an argument, against each kind of bad value: the request fails with a
// text naming the key and the command, and nothing happens.
TEST(CommandArguments, MissingNullOrIllTypedArgumentsFailAndChangeNothing) {
  // good is a value the command accepts; wrong lists values of the wrong JSON type. The cases show
  // that a number is not a boolean (1), a boolean is not a number (true), and a string is never
  // parsed ("310.5").
  struct Command {
    const char* name;
    const char* key;
    json good;
    std::vector<json> wrong;
  };
  const std::vector<Command> commands = {
      {"toggle_always_on_top", "isPinned", false, {"false", 0, json::array(), json::object()}},
      {"resize_window", "isConcise", true, {"true", 1, json::array({true})}},
      {"set_height", "height", 310.5, {"310.5", true, json::array({310}), json::object()}},
      {"check_for_updates", "quiet", true, {"true", 1}},
  };
  for (const auto& command : commands) {
    // Every command also gets an object without its key and one with the key set to null, before
    // the listed wrong values.
    std::vector<json> bad_args = {json::object(), json{{command.key, nullptr}}};
    for (const auto& wrong : command.wrong) bad_args.push_back(json{{command.key, wrong}});
    for (const auto& args : bad_args) {
      Harness h;
      const auto reply = h.call(command.name, args);
      ASSERT_TRUE(reply.has_value());
      ASSERT_FALSE(reply->ok()) << command.name << " " << args.dump();
      const auto& text = reply->error().message;
      EXPECT_NE(text.find(std::string("`") + command.key + "`"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("`") + command.name + "`"), std::string::npos) << text;
      EXPECT_TRUE(h.window_calls.empty()) << command.name << " " << args.dump();
      EXPECT_TRUE(h.launcher_calls.empty()) << command.name << " " << args.dump();
      // The window keeps its starting size, showing that a bad argument is rejected before any
      // window call.
      EXPECT_EQ(h.window.size.width, 350);
      EXPECT_EQ(h.window.size.height, 420);
    }
    // The good value shows each command does succeed, with a null result, once the argument is
    // right.
    Harness h;
    const auto reply = h.call(command.name, json{{command.key, command.good}});
    ASSERT_TRUE(reply.has_value() && reply->ok()) << command.name;
    EXPECT_TRUE(reply->value().is_null());
  }
}

// An argument value that is an array instead of an object is refused before the window is touched.
TEST(CommandArguments, ArgumentsThatAreNotAnObjectFail) {
  Harness h;
  const auto reply = h.call("resize_window", json::array({true}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok());
  EXPECT_TRUE(h.window_calls.empty());
}

// true gives the concise 320 by 200 view and false returns to the 350 by 420 full view from the
// context.
TEST(WindowCommands, ResizeWindowSetsTheViewSize) {
  Harness h;
  ASSERT_TRUE(h.call("resize_window", json{{"isConcise", true}})->ok());
  EXPECT_EQ(h.window.size.width, 320);
  EXPECT_EQ(h.window.size.height, 200);
  ASSERT_TRUE(h.call("resize_window", json{{"isConcise", false}})->ok());
  EXPECT_EQ(h.window.size.width, 350);
  EXPECT_EQ(h.window.size.height, 420);
}

// set_height reads the physical outer width and divides by the scale factor, so at scale 2 a width
// of 700 physical pixels stays 350 logical; the height is passed through unchanged.
TEST(WindowCommands, SetHeightKeepsTheLogicalWidthAtEachScale) {
  struct Case {
    double scale;
    double width;  // logical, before the call
    json height;
    double expected_height;
  };
  const std::vector<Case> cases = {
      {1, 350, 345, 345},
      {2, 350, 345, 345},  // 700 physical pixels at scale 2 stay 350 logical
      {2, 320, 135, 135},  // after the concise view
      {1, 350, 310.5, 310.5},
      {1, 350, 0, 0},
      {1, 350, -5, -5},  // no clamping: the window system gets what the page sent
  };
  for (const auto& c : cases) {
    Harness h;
    h.window.scale = c.scale;
    h.window.size = {c.width, 420};
    ASSERT_TRUE(h.call("set_height", json{{"height", c.height}})->ok());
    EXPECT_DOUBLE_EQ(h.window.size.width, c.width) << "scale " << c.scale;
    EXPECT_DOUBLE_EQ(h.window.size.height, c.expected_height);
  }
}

// With the desktop's text larger, the page is drawn larger: each size it asks for grows by
// the same factor, rounded up so that the page always fits whole.
TEST(WindowCommands, TheDesktopsTextSizeScalesThePagesSizesRoundedUp) {
  struct Case {
    double text_size;
    bool concise;
    double page_height;
    double width;   // logical, after resize_window
    double height;  // logical, after set_height
  };
  // set_height keeps the width resize_window produced, 438 at text size 1.25, and does not scale
  // it a second time.
  const Case cases[] = {
      {1, false, 345, 350, 345},
      {1.25, false, 345, 438, 432},  // 437.5 and 431.25 rounded up
      {1.5, true, 135, 480, 203},    // the concise view's 320 wide, 202.5 high
      {2, false, 380, 700, 760},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text size " + std::to_string(c.text_size));
    Harness h;
    h.window.text_size = c.text_size;
    ASSERT_TRUE(h.call("resize_window", json{{"isConcise", c.concise}})->ok());
    ASSERT_TRUE(h.call("set_height", json{{"height", c.page_height}})->ok());
    EXPECT_DOUBLE_EQ(h.window.size.width, c.width);
    EXPECT_DOUBLE_EQ(h.window.size.height, c.height);
  }
}

// set_height is called directly, without handle_command; for infinities and NaN it reports success
// but makes no window call at all.
TEST(WindowCommands, SetHeightIgnoresANonFiniteHeight) {
  for (double height :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    Calls calls;
    FakeWindow window(calls);
    EXPECT_TRUE(set_height(window, height).ok());
    EXPECT_TRUE(calls.empty());
  }
}

// Sending false twice leaves the window unpinned, so the flag is set from the argument and not
// toggled from the current state.
TEST(WindowCommands, AlwaysOnTopIsSetNotFlipped) {
  Harness h;
  ASSERT_TRUE(h.call("toggle_always_on_top", json{{"isPinned", false}})->ok());
  ASSERT_TRUE(h.call("toggle_always_on_top", json{{"isPinned", false}})->ok());
  EXPECT_FALSE(h.window.on_top);
  ASSERT_TRUE(h.call("toggle_always_on_top", json{{"isPinned", true}})->ok());
  EXPECT_TRUE(h.window.on_top);
}

// Each of these commands makes exactly one window call, in the order sent.
TEST(WindowCommands, DragAndCloseGoToTheWindow) {
  Harness h;
  ASSERT_TRUE(h.call("start_drag", json::object())->ok());
  ASSERT_TRUE(h.call("close_window", json::object())->ok());
  EXPECT_EQ(h.window_calls, (Calls{"start_drag", "request_close"}));
}

// calls lists the window calls up to and including the one that fails, so each case shows both the
// step order and that nothing runs after a failure. The error message is the fake's own text,
// passed through unchanged.
TEST(WindowCommands, AWindowFailureIsTheReplyAndStopsTheLaterSteps) {
  struct Case {
    const char* command;
    json args;
    const char* failing;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"set_height", {{"height", 300}}, "outer_width_physical", {"outer_width_physical"}},
      {"set_height", {{"height", 300}}, "scale_factor", {"outer_width_physical", "scale_factor"}},
      {"set_height",
       {{"height", 300}},
       "set_content_size",
       {"outer_width_physical", "scale_factor", "set_content_size:350x300"}},
      {"resize_window", {{"isConcise", true}}, "outer_position", {"outer_position"}},
      {"resize_window",
       {{"isConcise", true}},
       "outer_width_physical",
       {"outer_position", "outer_width_physical"}},
      {"resize_window",
       {{"isConcise", true}},
       "scale_factor",
       {"outer_position", "outer_width_physical", "scale_factor"}},
      {"resize_window",
       {{"isConcise", true}},
       "set_content_size",
       {"outer_position", "outer_width_physical", "scale_factor", "set_content_size:320x200"}},
      {"toggle_always_on_top",
       {{"isPinned", false}},
       "set_always_on_top",
       {"set_always_on_top:false"}},
      {"start_drag", json::object(), "start_drag", {"start_drag"}},
      {"close_window", json::object(), "request_close", {"request_close"}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.window.failing = {c.failing};
    const auto reply = h.call(c.command, c.args);
    ASSERT_TRUE(reply.has_value()) << c.command;
    ASSERT_FALSE(reply->ok()) << c.command << " with " << c.failing << " failing";
    EXPECT_EQ(reply->error().message, testing::kFakeFailure);
    EXPECT_EQ(h.window_calls, c.calls) << c.command << " with " << c.failing << " failing";
    EXPECT_EQ(h.window.size.width, 350);
    EXPECT_EQ(h.window.size.height, 420);
    // The window is still pinned even when set_always_on_top fails, since the failing call changed
    // nothing.
    EXPECT_TRUE(h.window.on_top);
  }
}

// From the starting x of 0, going concise moves the window to 30 so its right edge stays at 350
// (30 + 320); going back to 400 wide moves it to -50 (-50 + 400 = 350).
TEST(WindowCommands, TheFullViewIsTheConfiguredSize) {
  Harness h;
  h.context.full_view = {400, 500};
  ASSERT_TRUE(h.call("resize_window", json{{"isConcise", true}})->ok());
  ASSERT_TRUE(h.call("resize_window", json{{"isConcise", false}})->ok());
  EXPECT_EQ(h.window_calls, (Calls{"outer_position", "outer_width_physical", "scale_factor",
                                   "set_content_size:320x200", "set_outer_position:30,0",
                                   "outer_position", "outer_width_physical", "scale_factor",
                                   "set_content_size:400x500", "set_outer_position:-50,0"}));
}

// The new x is the old x plus the old logical width minus the new width: 100 + 350.5 - 320 =
// 130.5. When the width does not change, no move call is made.
TEST(WindowCommands, ResizeWindowKeepsTheRightEdgeWhereItWas) {
  struct Case {
    const char* name;
    double scale;
    double width;  // logical, before the call
    shell::LogicalPoint position;
    bool concise;
    std::optional<shell::LogicalPoint> expected;  // none: the window is not moved
  };
  const std::vector<Case> cases = {
      {"full to concise at the primary's right edge", 1, 350, {3470, 20}, true, {{3500, 20}}},
      {"concise to full at the primary's right edge", 1, 320, {3500, 20}, false, {{3470, 20}}},
      {"at scale 2 the widths are logical", 2, 350, {1070, 20}, true, {{1100, 20}}},
      {"left of the desktop's origin", 1, 350, {-1900, -500}, true, {{-1870, -500}}},
      {"a fractional width from the page's height rule", 1, 350.5, {100, 40}, true, {{130.5, 40}}},
      {"the same width again does not move it", 1, 320, {3500, 20}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    h.window.scale = c.scale;
    h.window.size = {c.width, 300};
    h.window.position = c.position;
    ASSERT_TRUE(h.call("resize_window", json{{"isConcise", c.concise}})->ok()) << c.name;
    const shell::LogicalSize expected_size = c.concise ? kConciseViewSize : h.context.full_view;
    EXPECT_EQ(h.window.size.width, expected_size.width) << c.name;
    EXPECT_EQ(h.window.size.height, expected_size.height) << c.name;
    const shell::LogicalPoint now = *h.window.position;
    const shell::LogicalPoint want = c.expected.value_or(c.position);
    EXPECT_DOUBLE_EQ(now.x, want.x) << c.name;
    EXPECT_DOUBLE_EQ(now.y, want.y) << c.name;
    // The right edge is where it was.
    EXPECT_DOUBLE_EQ(now.x + h.window.size.width, c.position.x + c.width) << c.name;
    // A move is detected by any logged call whose name starts with "set_outer_position".
    const bool moved = std::find_if(h.window_calls.begin(), h.window_calls.end(), [](auto& call) {
                         return call.starts_with("set_outer_position");
                       }) != h.window_calls.end();
    EXPECT_EQ(moved, c.expected.has_value()) << c.name;
  }
}

// set_height neither reads nor sets the position; the only calls are the width read, the scale
// read and the content-size change.
TEST(WindowCommands, SetHeightNeitherMovesTheWindowNorChangesItsWidth) {
  Harness h;
  h.window.position = shell::LogicalPoint{3500, 20};
  h.window.size = {320, 200};
  ASSERT_TRUE(h.call("set_height", json{{"height", 195}})->ok());
  EXPECT_EQ(h.window_calls,
            (Calls{"outer_width_physical", "scale_factor", "set_content_size:320x195"}));
  EXPECT_DOUBLE_EQ(h.window.position->x, 3500);
}

// When the move after a successful resize fails, the reply is the error but the new size is not
// undone.
TEST(WindowCommands, AFailedMoveAfterTheResizeIsTheReply) {
  Harness h;
  h.window.failing = {"set_outer_position"};
  const auto reply = h.call("resize_window", json{{"isConcise", true}});
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error().message, testing::kFakeFailure);
  EXPECT_EQ(h.window.size.width, 320);  // the new view's size stays
}

// Both commands return null at once; the launcher log records whether a check was quiet or asked
// for by the user.
TEST(UpdateCommands, StartTasksAndReplyNullAtOnce) {
  Harness h;
  EXPECT_TRUE(h.call("check_for_updates", json{{"quiet", true}})->value().is_null());
  EXPECT_TRUE(h.call("check_for_updates", json{{"quiet", false}})->value().is_null());
  EXPECT_TRUE(h.call("install_update", json::object())->value().is_null());
  EXPECT_EQ(h.launcher_calls,
            (Calls{"check_for_updates:quiet", "check_for_updates:user", "install_update"}));
}

// With self-update off, both update commands give kSelfUpdateOff before any argument check, as the
// request with no "quiet" key shows, and the launcher is never called.
TEST(UpdateCommands, WithoutSelfUpdateTheyFailClearlyAndStartNothing) {
  Harness h;
  h.context.self_update = false;
  const std::vector<std::pair<const char*, json>> requests = {
      {"check_for_updates", json{{"quiet", true}}},
      {"check_for_updates", json{{"quiet", false}}},
      {"check_for_updates", json::object()},  // the refusal comes before argument checks
      {"install_update", json::object()},
  };
  for (const auto& [name, args] : requests) {
    const auto reply = h.call(name, args);
    ASSERT_TRUE(reply.has_value()) << name;
    ASSERT_FALSE(reply->ok()) << name << " " << args.dump();
    EXPECT_EQ(reply->error().message, kSelfUpdateOff) << name;
  }
  EXPECT_TRUE(h.launcher_calls.empty());
  // The page's other commands are untouched: the status is still there to read (nothing),
  // and the window commands still act.
  EXPECT_TRUE(h.call("get_update_status", json::object())->value().is_null());
  ASSERT_TRUE(h.call("set_height", json{{"height", 300}})->ok());
  EXPECT_EQ(h.window.size.height, 300);
}

// Before anything is cached the status is null; after set, the reply serialises the cached payload
// with an empty progress as null, and reading it leaves the cache unchanged.
TEST(UpdateCommands, GetUpdateStatusCopiesTheCache) {
  Harness h;
  EXPECT_TRUE(h.call("get_update_status", json::object())->value().is_null());
  const update::UpdateStatusPayload available{"available", "Update 1.2.0 is available.", "1.2.0",
                                              std::nullopt};
  h.state.set(available);
  const auto reply = h.call("get_update_status", json::object());
  ASSERT_TRUE(reply->ok());
  EXPECT_EQ(reply->value().dump(),
            R"({"status":"available","message":"Update 1.2.0 is available.","version":"1.2.0",)"
            R"("progress":null})");
  EXPECT_EQ(h.state.get().value(), available);
}

}  // namespace
}  // namespace velmora::commands
