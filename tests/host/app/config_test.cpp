/*
 * Checks the compiled-in application configuration and the rules that validate_config and
 * build_app_context apply to it. The first tests pin the package identity, the single main window
 * with its frameless, transparent, always-on-top look, and the one capability that the shell's
 * is_allowed consults for each command. The validation tests start from the compiled configuration
 * and change one updater or window setting at a time, expecting both validation and context
 * building to refuse it. A configuration without self-update may leave the updater empty.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include "app/context.h"
#include "app/setup.h"
#include "shell/builtin_commands.h"

namespace velmora::app {
namespace {

TEST(CompiledConfig, CarriesTheWidgetsIdentityAndWindow) {
  const AppConfig config = compiled_config();
  EXPECT_EQ(config.package.product_name, "Velmora Widget");
  EXPECT_EQ(config.package.version, "1.0.9");
  EXPECT_EQ(config.package.package_name, "velmora-widget");
  EXPECT_EQ(config.package.description, "A minimal desktop velmora widget.");
  // ASSERT rather than EXPECT, because main_window() below reads the single configured window and
  // the test must stop when there is none.
  ASSERT_EQ(config.windows.size(), 1u);
  const shell::WindowConfig& window = config.main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.incognito);
  EXPECT_EQ(window.title, "Velmora Widget");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 350);
  EXPECT_EQ(window.height, 420);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.transparent);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.always_on_top);
  EXPECT_EQ(window.background_color.alpha, 0);
  ASSERT_EQ(config.security.capabilities.size(), 1u);
  EXPECT_TRUE(config.security.capabilities[0].local_only);
  EXPECT_EQ(config.security.capabilities[0].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(config.security.capabilities[0].permissions, std::vector<std::string>{"shell:default"});
  // Only the key's length is pinned here; validate_config on the next line judges its contents.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  EXPECT_TRUE(validate_config(config).ok());
}

// The configured capability: the page in the main window may listen and query, but the shell
// changes no window for it; another window, or a page from elsewhere, gets nothing.
TEST(CompiledConfig, TheMainWindowsPageMayListenAndQueryButNotChangeItsWindow) {
  const AppConfig config = compiled_config();
  struct Case {
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"shell:event|listen", true},
      {"shell:event|unlisten", true},
      {"shell:app|version", true},
      {"shell:window|scale_factor", true},
      {"shell:window|set_always_on_top", false},
      {"shell:window|set_size", false},
      {"shell:window|start_dragging", false},
      {"shell:window|close", false},
      {"shell:window|hide", false},
  };
  for (const auto& c : cases) {
    // The second argument is the window label and the third is whether the page is local. Only the
    // main window with a local page gets each case's expected answer.
    EXPECT_EQ(shell::is_allowed(config.security, "main", true, c.command), c.allowed) << c.command;
    // Any other window label is refused every command, even the ones allowed for main.
    EXPECT_FALSE(shell::is_allowed(config.security, "other", true, c.command)) << c.command;
    // A non-local page in the main window is refused every command as well.
    EXPECT_FALSE(shell::is_allowed(config.security, "main", false, c.command)) << c.command;
  }
}

TEST(ConfigValidation, RefusesWhatWouldLetAnUpdateInUnverifiedOrNotAtAll) {
  const AppConfig good = compiled_config();
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string pubkey;
  };
  // A minisign key whose algorithm marker is not Ed25519 ("Xd" instead of "Ed").
  const std::string wrong_algorithm =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUNFNjlDODVFNDA4ODFCRgpSV2gvZ1Fqa2haem1u"
      "TDVzTUs3WmM3Z2tYR1pKMDJrWWNBVDdVaUwrb0JOa1NQN2lOY0tGY2pWbwo=";
  // Each case breaks exactly one rule. The endpoint list may be empty, hold any entry without a
  // lower-case https scheme, or lack a host. The key may be empty, not base64, or not for Ed25519.
  const std::vector<Case> cases = {
      {"no endpoint", {}, good.updater.pubkey},
      {"http endpoint", {"http://updates.example/latest.json"}, good.updater.pubkey},
      {"upper-case scheme", {"HTTPS://updates.example/latest.json"}, good.updater.pubkey},
      {"no scheme", {"updates.example/latest.json"}, good.updater.pubkey},
      {"one bad among good",
       {"https://updates.example/latest.json", "ftp://updates.example/latest.json"},
       good.updater.pubkey},
      {"not a URL", {"https://"}, good.updater.pubkey},
      {"empty key", {"https://updates.example/latest.json"}, ""},
      {"key not base64", {"https://updates.example/latest.json"}, "not base64 at all!"},
      {"key of another algorithm", {"https://updates.example/latest.json"}, wrong_algorithm},
  };
  for (const auto& c : cases) {
    // Each case copies the good configuration and replaces only the endpoints and the key, so any
    // refusal comes from that one change.
    AppConfig config = good;
    config.updater.endpoints = c.endpoints;
    config.updater.pubkey = c.pubkey;
    const Status status = validate_config(config);
    EXPECT_FALSE(status.ok()) << c.name;
    if (!status.ok()) {
      // A refusal must say why; the message is read only when the status is an error.
      EXPECT_FALSE(status.error().message.empty()) << c.name;
    }
    // build_app_context applies the same rules, so a refused configuration never yields a context.
    EXPECT_FALSE(build_app_context(config).ok()) << c.name;
  }
  AppConfig windowless = good;
  windowless.windows.clear();
  // At least one window is required, whatever the updater settings.
  EXPECT_FALSE(validate_config(windowless).ok());
}

TEST(ConfigValidation, WithoutSelfUpdateNeedsNoEndpointOrKey) {
  AppConfig config = compiled_config();
  config.self_update = false;
  config.updater = {};
  EXPECT_TRUE(validate_config(config).ok());
  const auto context = build_app_context(config);
  ASSERT_TRUE(context.ok());
  EXPECT_FALSE(context->config.self_update);
  // The same empty settings with self-update on cannot start.
  config.self_update = true;
  EXPECT_FALSE(validate_config(config).ok());
}

TEST(ConfigValidation, AcceptsTemplateVariablesInTheEndpoint) {
  AppConfig config = compiled_config();
  // Template placeholders in braces inside the path do not make the URL invalid.
  config.updater.endpoints = {"https://updates.example/{{target}}/{{arch}}/{{current_version}}"};
  EXPECT_TRUE(validate_config(config).ok());
}

TEST(AppContext, CarriesTheIconAndThePage) {
  const auto context = build_app_context(compiled_config());
  ASSERT_TRUE(context.ok()) << context.error().message;
  // The decoded icon has a fixed byte count, and the page is found in the asset table by its
  // absolute path.
  EXPECT_EQ(context->icon_rgba.size(), 4'194'304u);
  EXPECT_TRUE(context->assets->get("/index.html").has_value());
}

}  // namespace
}  // namespace velmora::app
