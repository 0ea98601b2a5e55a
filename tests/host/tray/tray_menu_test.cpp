/*
 * Tests the tray's menu and tray-icon handlers and the menu description built for the shell,
 * driving them against a fake application and a fake update launcher that both append to the same
 * app.calls list, so each expectation checks which requests happen and in what order. TrayTest
 * wires TrayActions for the window label "main". StartAtLoginTest adds a real Autostart over a
 * temporary configuration home plus a log stream, so the Start at Login check item is exercised
 * against files on disk.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

#include "app/config.h"
#include "support/fake_shell.h"
#include "support/fake_update_launcher.h"
#include "support/temp_dir.h"

namespace velmora::tray {
namespace {

using testing::Calls;
using testing::FakeApp;

struct TrayTest : ::testing::Test {
  FakeApp app;
  // The launcher shares app.calls, so update checks appear in one sequence with the window
  // requests.
  testing::FakeUpdateLauncher launcher{app.calls};
  // Members are built in declaration order, so app and launcher exist before actions is
  // constructed from them.
  TrayActions actions{app, launcher, "main"};
};

TEST_F(TrayTest, ShowHidesAVisibleWidgetAndShowsAndFocusesAHiddenOne) {
  // The fake window starts visible here, so the handler looks it up, asks its visibility and hides
  // it.
  on_menu_event(actions, "show");
  EXPECT_EQ(app.calls, (Calls{"window:main", "is_visible", "hide"}));
  EXPECT_FALSE(app.main_window->visible);

  app.calls.clear();
  on_menu_event(actions, "show");
  EXPECT_EQ(app.calls, (Calls{"window:main", "is_visible", "show", "focus"}));
  EXPECT_TRUE(app.main_window->visible);
}

TEST_F(TrayTest, ShowTreatsUnknownVisibilityAsHidden) {
  // A failing visibility query takes the same branch as a hidden window: show, then focus.
  app.main_window->failing = {"is_visible"};
  on_menu_event(actions, "show");
  EXPECT_EQ(app.calls, (Calls{"window:main", "is_visible", "show", "focus"}));
}

TEST_F(TrayTest, FailedWindowRequestsDoNotStopTheNextOne) {
  app.main_window->visible = false;
  // Every window request fails, yet the call lists show the following requests are still made, and
  // check_updates still reaches the launcher.
  app.main_window->failing = {"show", "hide", "focus"};
  on_menu_event(actions, "show");
  EXPECT_EQ(app.calls, (Calls{"window:main", "is_visible", "show", "focus"}));

  app.calls.clear();
  on_menu_event(actions, "check_updates");
  EXPECT_EQ(app.calls, (Calls{"window:main", "show", "focus", "check_for_updates:user"}));

  app.calls.clear();
  on_tray_event(actions,
                {shell::TrayEventKind::Click, shell::MouseButton::Left, shell::ButtonState::Down});
  EXPECT_EQ(app.calls, (Calls{"window:main", "show", "focus"}));
}

TEST_F(TrayTest, CheckForUpdatesBringsTheWidgetForwardThenStartsAUserCheck) {
  app.main_window->visible = false;
  on_menu_event(actions, "check_updates");
  EXPECT_EQ(app.calls, (Calls{"window:main", "show", "focus", "check_for_updates:user"}));
  // Chosen again while the first check may still run: a further check, no questions asked.
  app.calls.clear();
  on_menu_event(actions, "check_updates");
  EXPECT_EQ(app.calls, (Calls{"window:main", "show", "focus", "check_for_updates:user"}));
}

TEST_F(TrayTest, QuitExitsWithZero) {
  on_menu_event(actions, "quit");
  EXPECT_EQ(app.calls, (Calls{"exit:0"}));
}

TEST_F(TrayTest, OtherIdsDoNothing) {
  // Ids match exactly: case, a trailing space, a prefix, an extension and the empty id are all
  // ignored.
  for (const char* id : {"", "Show", "QUIT", "show ", "check", "about", "check_updates_"}) {
    on_menu_event(actions, id);
  }
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(TrayTest, WithoutTheWindowOnlyTheCheckAndQuitAct) {
  // With no window the lookup finds nothing, so show and the tray click stop after it, while
  // check_updates still starts a user check and quit still exits.
  app.main_window.reset();
  on_menu_event(actions, "show");
  on_tray_event(actions, {});
  EXPECT_EQ(app.calls, (Calls{"window:main", "window:main"}));

  app.calls.clear();
  on_menu_event(actions, "check_updates");
  on_menu_event(actions, "quit");
  EXPECT_EQ(app.calls, (Calls{"window:main", "check_for_updates:user", "exit:0"}));
}

TEST_F(TrayTest, OnlyLeftClicksShowAndFocusWhateverTheButtonState) {
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayEventKind;
  app.main_window->visible = false;
  for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    app.calls.clear();
    on_tray_event(actions, {TrayEventKind::Click, MouseButton::Left, state});
    EXPECT_EQ(app.calls, (Calls{"window:main", "show", "focus"}));
  }
  // No toggle: a visible widget stays visible.
  EXPECT_TRUE(app.main_window->visible);

  app.calls.clear();
  // Right and middle clicks, double clicks and hover events must produce no calls at all.
  const std::array ignored{
      shell::TrayEvent{TrayEventKind::Click, MouseButton::Right, ButtonState::Down},
      shell::TrayEvent{TrayEventKind::Click, MouseButton::Right, ButtonState::Up},
      shell::TrayEvent{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up},
      shell::TrayEvent{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
      shell::TrayEvent{TrayEventKind::Enter, MouseButton::Left, ButtonState::Up},
      shell::TrayEvent{TrayEventKind::Move, MouseButton::Left, ButtonState::Up},
      shell::TrayEvent{TrayEventKind::Leave, MouseButton::Left, ButtonState::Up},
  };
  for (const auto& event : ignored) on_tray_event(actions, event);
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(TrayTest, SpecHoldsTheFiveItemsTheAboutMetadataAndWorkingHandlers) {
  // 4 bytes per pixel times 16 by 16 pixels is 1024 bytes.
  const std::vector<std::uint8_t> icon(4 * 16 * 16, 0x7f);
  shell::TraySpec tray_spec = make_tray_spec(icon, 16, app::compiled_config().package, actions);

  // Comparing the data pointer shows the spec refers to the caller's pixel buffer rather than a
  // copy.
  EXPECT_EQ(tray_spec.icon_rgba.data(), icon.data());
  EXPECT_EQ(tray_spec.icon_rgba.size(), icon.size());
  EXPECT_EQ(tray_spec.icon_size, 16);

  ASSERT_EQ(tray_spec.items.size(), 5u);
  const std::vector<std::tuple<shell::TrayItemKind, std::string, std::string>> expected{
      {shell::TrayItemKind::Plain, "show", "Show/Hide Widget"},
      {shell::TrayItemKind::About, "", "About Velmora Widget"},
      {shell::TrayItemKind::Plain, "check_updates", "Check for Updates"},
      {shell::TrayItemKind::Separator, "", ""},
      {shell::TrayItemKind::Plain, "quit", "Quit"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tray_spec.items[i].kind, std::get<0>(expected[i])) << i;
    EXPECT_EQ(tray_spec.items[i].id, std::get<1>(expected[i])) << i;
    EXPECT_EQ(tray_spec.items[i].text, std::get<2>(expected[i])) << i;
  }

  EXPECT_EQ(tray_spec.about.name, "Velmora Widget");
  EXPECT_EQ(tray_spec.about.version, "1.0.9");
  EXPECT_EQ(tray_spec.about.authors, std::vector<std::string>{"Velmora Labs"});
  EXPECT_EQ(tray_spec.about.comments, "A minimal desktop velmora widget.");
  EXPECT_EQ(tray_spec.about.copyright, "Copyright \u00a9 2026 Velmora Labs");
  EXPECT_EQ(tray_spec.about.website, "https://velmora.app/widget");
  EXPECT_EQ(tray_spec.about.website_label, "velmora.app");

  ASSERT_TRUE(tray_spec.on_menu);
  ASSERT_TRUE(tray_spec.on_tray);
  // Calling the stored handlers reaches the same actions: quit exits, then a left click shows and
  // focuses.
  tray_spec.on_menu("quit");
  tray_spec.on_tray(
      {shell::TrayEventKind::Click, shell::MouseButton::Left, shell::ButtonState::Up});
  EXPECT_EQ(app.calls, (Calls{"exit:0", "window:main", "show", "focus"}));
}

TEST_F(TrayTest, TheAboutDetailsAndTheWindowLabelComeFromWhatItIsGiven) {
  const shell::PackageInfo package{
      .product_name = "Other Gadget",
      .version = "7.1.0-beta.2",
      .identifier = "example.other.gadget",
      .package_name = "other-gadget",
      .description = "Something else.",
      .authors = {"A. Maker", "B. Maker"},
      .website = "https://other.example/gadget",
      .website_label = "other.example",
      .copyright = "Copyright 2031 A. Maker",
  };
  // 4 bytes per pixel times 4 by 4 pixels is 64 bytes.
  const std::vector<std::uint8_t> icon(4 * 4 * 4, 0);
  const shell::TraySpec tray_spec =
      make_tray_spec(icon, 4, package, {app, launcher, "gadget-window"});
  EXPECT_EQ(tray_spec.items.at(1).text, "About Other Gadget");
  EXPECT_EQ(tray_spec.about.name, package.product_name);
  EXPECT_EQ(tray_spec.about.version, package.version);
  EXPECT_EQ(tray_spec.about.authors, package.authors);
  EXPECT_EQ(tray_spec.about.comments, package.description);
  EXPECT_EQ(tray_spec.about.copyright, package.copyright);
  EXPECT_EQ(tray_spec.about.website, package.website);
  EXPECT_EQ(tray_spec.about.website_label, package.website_label);

  // The handlers look up the window by the label they were given, not by "main".
  tray_spec.on_menu("show");
  // The expected calls show each lookup by this label finds no window, so both handlers stop there
  // and the main window is left as it was.
  tray_spec.on_tray({});
  EXPECT_EQ(app.calls, (Calls{"window:gadget-window", "window:gadget-window"}));
  EXPECT_TRUE(app.main_window->visible);
}

// "Start at Login" over a real autostart folder of a temporary configuration home.
struct StartAtLoginTest : TrayTest {
  desktop::testing_support::TempDir home;
  std::filesystem::path config_home = home.path() / "config";
  std::ostringstream log;
  // The entry, the configuration home and one system folder all sit under the temporary home, so
  // nothing outside it is read or written.
  desktop::Autostart autostart{
      desktop::make_autostart_entry("app.velmora.velmorawidget", "Velmora Widget",
                                    "A minimal desktop velmora widget.",
                                    "/opt/velmora/velmora_widget"),
      config_home,
      {home.path() / "xdg"}};
  // Where the entry is expected to be written for the identifier given above.
  std::filesystem::path entry = config_home / "autostart" / "app.velmora.velmorawidget.desktop";

  // The longer TrayActions form adds the autostart and the log stream, which makes the menu gain
  // the Start at Login item.
  TrayActions with_autostart() { return {app, launcher, "main", autostart, &log}; }
  shell::TraySpec menu() {
    const std::vector<std::uint8_t> icon(4 * 4 * 4, 0);
    return make_tray_spec(icon, 4, app::compiled_config().package, with_autostart());
  }
};

TEST_F(StartAtLoginTest, IsACheckItemAfterCheckForUpdatesShowingTheEntry) {
  for (const bool enabled : {false, true}) {
    // The state is set on disk before the spec is built, since checked reflects the entry at build
    // time.
    ASSERT_TRUE(autostart.set_enabled(enabled).ok());
    const shell::TraySpec tray_spec = menu();
    std::vector<std::string> ids;
    for (const auto& item : tray_spec.items) ids.push_back(item.id);
    EXPECT_EQ(
        ids, (std::vector<std::string>{"show", "", "check_updates", "start_at_login", "", "quit"}));
    const shell::TrayMenuItem& item = tray_spec.items.at(3);
    EXPECT_EQ(item.kind, shell::TrayItemKind::Check);
    EXPECT_EQ(item.text, "Start at Login");
    EXPECT_EQ(item.checked, enabled);
    EXPECT_EQ(item.state_file, entry);
    EXPECT_EQ(tray_spec.items.at(4).kind, shell::TrayItemKind::Separator);
    EXPECT_EQ(tray_spec.items.at(5).text, "Quit");
  }
}

TEST_F(StartAtLoginTest, SwitchingWritesAndRemovesTheEntryAndAnswersTheNewState) {
  const shell::TraySpec tray_spec = menu();
  ASSERT_TRUE(tray_spec.on_toggle && tray_spec.check_state);
  struct Step {
    bool wanted;
    bool entry_exists;
  };
  // On twice and off twice: switching to the state it is in is no error.
  for (const Step step : {Step{true, true}, Step{true, true}, Step{false, false},
                          Step{false, false}, Step{true, true}}) {
    // on_toggle answers the new state, and check_state reads it back from disk.
    EXPECT_EQ(tray_spec.on_toggle("start_at_login", step.wanted), step.wanted);
    EXPECT_EQ(std::filesystem::exists(entry), step.entry_exists);
    EXPECT_EQ(tray_spec.check_state("start_at_login"), step.wanted);
  }
  // The written entry quotes the executable path on its Exec line.
  EXPECT_NE(
      desktop::testing_support::read_file(entry).find("Exec=\"/opt/velmora/velmora_widget\"\n"),
      std::string::npos);
  // Successful switches write nothing to the log.
  EXPECT_TRUE(log.str().empty()) << log.str();
  // No window request and no update check: the switch touches nothing else.
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(StartAtLoginTest, AFailedSwitchIsLoggedAndTheOldStateShown) {
  // A file where the configuration folder should be: the entry cannot be written.
  desktop::testing_support::write_file(config_home, "not a folder");
  const shell::TraySpec tray_spec = menu();
  EXPECT_FALSE(tray_spec.items.at(3).checked);
  // The failed switch answers false, the old state, and logs the reason.
  EXPECT_FALSE(tray_spec.on_toggle("start_at_login", true));
  EXPECT_NE(log.str().find("[velmora-widget] cannot switch start at login on: "), std::string::npos)
      << log.str();
  // The blocking file is left as it was.
  EXPECT_EQ(desktop::testing_support::read_file(config_home), "not a folder");
}

TEST_F(StartAtLoginTest, TheStateFollowsChangesMadeOutsideTheMenu) {
  const shell::TraySpec tray_spec = menu();
  EXPECT_FALSE(tray_spec.check_state("start_at_login"));
  ASSERT_TRUE(autostart.set_enabled(true).ok());  // as --start-at-login=on would
  EXPECT_TRUE(tray_spec.check_state("start_at_login"));
  // The session reads Hidden=true as switched off, whoever wrote it.
  desktop::testing_support::write_file(
      entry,
      "[Desktop Entry]\nType=Application\nName=Velmora Widget\nExec=/bin/true\nHidden=true\n");
  EXPECT_FALSE(tray_spec.check_state("start_at_login"));
  // A missing entry reads as switched off too.
  std::filesystem::remove(entry);
  EXPECT_FALSE(tray_spec.check_state("start_at_login"));
  // Ids of other items are never checked, and switching them changes nothing.
  EXPECT_FALSE(tray_spec.check_state("quit"));
  EXPECT_FALSE(tray_spec.on_toggle("quit", true));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(app.calls.empty());
}

}  // namespace
}  // namespace velmora::tray
