#include "shell/page_router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/page_bridge.h"
#include "support/fake_shell.h"

namespace velmora::shell {
namespace {

using nlohmann::json;
using testing::Calls;
using testing::FakeApp;

constexpr std::string_view kPage = "velmora://localhost/index.html";

// A router over the fake application, with program commands that record what reached them:
// "echo" answers its arguments, "fail" its failure, "throw" throws, anything else is unknown.
struct RouterTest : ::testing::Test {
  FakeApp app;
  // A single local-only capability that gives the window "main" shell:default.
  SecurityConfig security{
      {Capability{.local_only = true, .windows = {"main"}, .permissions = {"shell:default"}}}};
  PackageInfo package = [] {
    PackageInfo info;
    info.product_name = "Test Widget";
    info.version = "3.4.5";
    return info;
  }();
  std::vector<std::string> handled;    // "name args" of every command the handler received
  std::vector<std::string> resources;  // every path the resource lookup received
  PageRouter router{
      security, package, app,
      [this](std::string_view name, const json& args, Window&) -> std::optional<Reply> {
        handled.push_back(std::string(name) + " " + args.dump());
        if (name == "echo") return nlohmann::ordered_json(args);
        if (name == "fail") return make_error("the command failed its own way");
        if (name == "throw") throw std::runtime_error("out of cheese");
        return std::nullopt;
      },
      [this](std::string_view path) -> std::optional<PageResource> {
        resources.emplace_back(path);
        if (path == "/missing-everything") return std::nullopt;
        return PageResource{{'o', 'k'}, "text/plain"};
      }};

  Result<std::string> send(std::string_view text, std::string_view url = kPage,
                           std::string_view label = "main") {
    // Every request comes from the fake's main window, whatever label is passed.
    return router.answer({text, url, label, *app.main_window});
  }
};

TEST_F(RouterTest, AMalformedRequestIsRefusedBeforeAnythingRuns) {
  // Covers empty and non-JSON text, JSON that is not an object, a command that is missing or not a
  // string, a truncated object, and valid JSON followed by more text.
  for (const char* text : {"", "not json", "[]", "\"echo\"", "42", "null", "{}", R"({"command":5})",
                           R"({"command":null})", R"({"command":["echo"]})", R"({"cmd":"echo"})",
                           R"({"command":"echo")", "{\"command\":\"echo\"}trailing"}) {
    const auto reply = send(text);
    ASSERT_FALSE(reply.ok()) << text;
    EXPECT_EQ(reply.error().message, "malformed command request") << text;
  }
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(RouterTest, APageFromElsewhereGetsNoCommandAtAll) {
  for (std::string_view url :
       {"https://example.com/index.html", "velmora://localhost.evil.example/index.html",
        "velmora://localhostevil/index.html", "http://velmora://localhost/", "",
        "file:///home/user/index.html", "about:blank"}) {
    const auto own = send(R"({"command":"echo","args":{}})", url);
    ASSERT_FALSE(own.ok()) << url;
    EXPECT_EQ(own.error().message, "command `echo` is not allowed for a remote page") << url;

    // The capability check refuses the builtin because the page is not local and main's only
    // capability is local-only, so the message names the window rather than the page.
    const auto builtin = send(R"({"command":"shell:event|listen","args":{"event":"x"}})", url);
    ASSERT_FALSE(builtin.ok()) << url;
    EXPECT_EQ(builtin.error().message,
              "command `shell:event|listen` is not allowed for window `main`")
        << url;
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(RouterTest, BuiltinCommandsPassTheCapabilityCheckForTheirWindow) {
  // Replies are JSON text, so the version arrives quoted and listen's reply arrives as the word
  // null.
  EXPECT_EQ(send(R"({"command":"shell:app|version"})").value(), R"("3.4.5")");
  EXPECT_EQ(send(R"({"command":"shell:event|listen","args":{"event":"update-status"}})").value(),
            "null");

  const auto setter =
      send(R"({"command":"shell:window|set_always_on_top","args":{"alwaysOnTop":false}})");
  ASSERT_FALSE(setter.ok());
  EXPECT_EQ(setter.error().message,
            "command `shell:window|set_always_on_top` is not allowed for window `main`");
  EXPECT_TRUE(app.main_window->on_top);

  // The page is the same local one, but no capability names the window "other".
  const auto other = send(R"({"command":"shell:app|version"})", kPage, "other");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "command `shell:app|version` is not allowed for window `other`");
  // The shell's names never reach the program's handler, allowed or not.
  EXPECT_TRUE(handled.empty());
}

TEST_F(RouterTest, TheProgramsCommandsGetTheirArgumentsAndTheirReplyTravelsAsJson) {
  struct Case {
    const char* text;
    const char* handled;
    bool ok;
    const char* reply;  // the JSON text, or the failure text
  };
  // Keys reach the handler sorted, so "height" and then "b" arrive as b and then height. A request
  // without args gives the handler an empty object, and an array passes through as it is.
  const Case cases[] = {
      {R"({"command":"echo","args":{"height":310.5,"b":true}})",
       R"(echo {"b":true,"height":310.5})", true, R"({"b":true,"height":310.5})"},
      {R"({"command":"echo"})", "echo {}", true, "{}"},
      {R"({"command":"echo","args":[1]})", "echo [1]", true, "[1]"},
      {R"({"command":"echo","args":{"text":"</script>\"'"}})", R"(echo {"text":"</script>\"'"})",
       true, R"({"text":"</script>\"'"})"},
      {R"({"command":"fail","args":{}})", "fail {}", false, "the command failed its own way"},
      {R"({"command":"throw","args":{}})", "throw {}", false, "command failed: out of cheese"},
      {R"({"command":"fly","args":{}})", "fly {}", false, "unknown command `fly`"},
      {R"({"command":"","args":{}})", " {}", false, "unknown command ``"},
  };
  // handled is cleared for each row, so every row, including the unknown and the empty name, must
  // reach the handler exactly once.
  for (const auto& c : cases) {
    handled.clear();
    const auto reply = send(c.text);
    EXPECT_EQ(handled, std::vector<std::string>{c.handled}) << c.text;
    ASSERT_EQ(reply.ok(), c.ok) << c.text;
    EXPECT_EQ(reply.ok() ? reply.value() : reply.error().message, c.reply) << c.text;
  }
}

TEST_F(RouterTest, ResourcesAreLookedUpByTheirPathOnTheProgramsSchemeOnly) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;  // what reaches the lookup; nothing: refused before it
  };
  // The lookup gets only the path: query and fragment are dropped, percent escapes are kept, and a
  // bare origin gives an empty path. Any other host, including one that only begins with
  // localhost, is refused before the lookup.
  const Case cases[] = {
      {"velmora://localhost/index.html", "/index.html"},
      {"velmora://localhost/", "/"},
      {"velmora://localhost", ""},
      {"velmora://localhost/styles.css?v=2#top", "/styles.css"},
      {"velmora://localhost/a%20b/c.png", "/a%20b/c.png"},
      {"velmora://localhost/assets/trayIconTemplate@2x.png", "/assets/trayIconTemplate@2x.png"},
      {"velmora://localhostevil/index.html", std::nullopt},
      {"velmora://other/index.html", std::nullopt},
      {"https://example.com/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    resources.clear();
    const auto resource = router.resource(c.url);
    if (c.path) {
      EXPECT_EQ(resources, std::vector<std::string>{*c.path}) << c.url;
      ASSERT_TRUE(resource.has_value()) << c.url;
      EXPECT_EQ(resource->mime_type, "text/plain");
    } else {
      EXPECT_TRUE(resources.empty()) << c.url;
      EXPECT_FALSE(resource.has_value()) << c.url;
    }
  }
  // A lookup that finds nothing leaves the resource empty.
  EXPECT_FALSE(router.resource("velmora://localhost/missing-everything").has_value());
}

// The quote in the event name and the markup in the payload stay inside JSON string literals, and
// the call runs only when window.__velmoraDispatch is defined.
TEST(PageBridge, AnEventTravelsAsJsonLiteralsNeverAsCode) {
  const std::string script = dispatch_script(
      "update-status\");alert(1);(\"", nlohmann::ordered_json{{"message", "</script><b>\");x("}});
  EXPECT_EQ(
      script,
      R"(window.__velmoraDispatch && window.__velmoraDispatch("update-status\");alert(1);(\"", )"
      R"({"message":"</script><b>\");x("});)");
}

}  // namespace
}  // namespace velmora::shell
