/*
 * Tests handle_command_line, which takes the arguments, the package info and a CommandLineServices
 * holding two output streams and a start-at-login callback. It returns an exit status, or nothing
 * when the widget should start as usual. The run helper captures both streams and records each
 * callback call, so a test can check what was printed and whether anything was switched. Further
 * tests cover no_display_message, and the last one starts the built program with a minimal
 * environment to show that these options are answered without a display.
 */
#include "desktop/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "desktop/autostart.h"
#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Empty when no option ended the program, meaning the widget should start.
  std::optional<int> status;
  std::string out;
  std::string err;
  std::vector<bool> switched;  // every set_start_at_login call
};

// switch_result is what the fake callback returns, so a test can simulate a failed switch; the
// callback captures outcome and the streams by reference, so services is only valid during this
// call.
Outcome run(std::vector<std::string_view> args, Status switch_result = Status::success()) {
  Outcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  const CommandLineServices services{
      .out = out,
      .err = err,
      .set_start_at_login =
          [&](bool enabled) {
            outcome.switched.push_back(enabled);
            return switch_result;
          },
  };
  // Uses the compiled configuration's package, which is where the expected "Velmora Widget 1.0.9"
  // comes from.
  outcome.status = handle_command_line(args, app::compiled_config().package, services);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(CommandLine, NoArgumentStartsTheWidget) {
  const Outcome outcome = run({});
  EXPECT_FALSE(outcome.status.has_value());
  EXPECT_EQ(outcome.out + outcome.err, "");
}

TEST(CommandLine, VersionIsTheProductNameAndVersionFromTheConfiguration) {
  const Outcome outcome = run({"--version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "Velmora Widget 1.0.9\n");
  EXPECT_EQ(outcome.err, "");
  // Built from the configuration, not written twice.
  shell::PackageInfo other = app::compiled_config().package;
  other.product_name = "Other";
  other.version = "2.3.4";
  std::ostringstream out, err;
  // Built positionally here, in the order out, err, callback.
  const CommandLineServices services{out, err, [](bool) { return Status::success(); }};
  const std::vector<std::string_view> args = {"--version"};
  EXPECT_EQ(handle_command_line(args, other, services), 0);
  EXPECT_EQ(out.str(), "Other 2.3.4\n");
}

TEST(CommandLine, HelpListsEveryOption) {
  // Both spellings must print the same full help text.
  for (const std::string_view option : {"--help", "-h"}) {
    const Outcome outcome = run({option});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    for (const char* listed : {"Usage: velmora_widget [OPTION]", "--start-at-login=on|off",
                               "--version", "--help", "Velmora Widget"}) {
      EXPECT_NE(outcome.out.find(listed), std::string::npos) << listed << "\n" << outcome.out;
    }
  }
}

struct SwitchCase {
  std::string name;
  std::vector<std::string_view> args;
  bool enabled;
  std::string said;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class StartAtLoginOption : public testing::TestWithParam<SwitchCase> {};

// A one-element switched list proves exactly one call; with "last_one_counts" both on and off are
// given, yet only off is applied, once.
TEST_P(StartAtLoginOption, SwitchesOnceAndSaysSo) {
  const Outcome outcome = run(GetParam().args);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.switched, std::vector<bool>{GetParam().enabled});
  EXPECT_EQ(outcome.out, GetParam().said);
  EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, StartAtLoginOption,
    testing::Values(SwitchCase{"on", {"--start-at-login=on"}, true, "Start at Login is on.\n"},
                    SwitchCase{"off", {"--start-at-login=off"}, false, "Start at Login is off.\n"},
                    SwitchCase{"last_one_counts",
                               {"--start-at-login=on", "--start-at-login=off"},
                               false,
                               "Start at Login is off.\n"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, AFailedSwitchIsReportedWithAFailureStatus) {
  // The callback's error text follows "cannot switch start at login on: " after the program name,
  // nothing goes to standard output, and the status is kFailureStatus.
  const Outcome outcome =
      run({"--start-at-login=on"}, make_error("cannot write /x: No space left on device"));
  EXPECT_EQ(outcome.status, kFailureStatus);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "velmora_widget: cannot switch start at login on: cannot write /x: No space left on "
            "device\n");
}

struct RefusedCase {
  std::string name;
  std::vector<std::string_view> args;
  std::string message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

// Every refusal prints the message, then a hint to use --help, returns kUsageStatus and never
// calls the switch.
TEST_P(Refused, WithAClearMessageAndNothingDone) {
  const Outcome outcome = run(GetParam().args);
  EXPECT_EQ(outcome.status, kUsageStatus);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "velmora_widget: " + GetParam().message +
                             "\nTry 'velmora_widget --help' for the options.\n");
  EXPECT_TRUE(outcome.switched.empty());
}

// Matching is exact: prefixes, other letter case, extra characters before '=' and GTK-style
// options are all unknown, and a bare word is an unexpected argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    testing::Values(
        RefusedCase{"unknown", {"--verbose"}, "unknown option '--verbose'"},
        RefusedCase{"prefix_of_a_known_one", {"--vers"}, "unknown option '--vers'"},
        RefusedCase{"wrong_case", {"--Version"}, "unknown option '--Version'"},
        RefusedCase{"glued_to_a_known_one",
                    {"--start-at-loginx=on"},
                    "unknown option '--start-at-loginx=on'"},
        RefusedCase{"a_gtk_option", {"--display=:1"}, "unknown option '--display=:1'"},
        RefusedCase{"a_plain_argument", {"file.txt"}, "unexpected argument 'file.txt'"},
        RefusedCase{"switch_without_value",
                    {"--start-at-login"},
                    "--start-at-login needs the value on or off, as in --start-at-login=on"},
        RefusedCase{"switch_with_other_value",
                    {"--start-at-login=yes"},
                    "--start-at-login needs the value on or off, as in --start-at-login=on"},
        RefusedCase{"switch_empty_value",
                    {"--start-at-login="},
                    "--start-at-login needs the value on or off, as in --start-at-login=on"},
        // A mistake anywhere stops the whole command line before anything is switched.
        RefusedCase{"bad_one_after_a_switch",
                    {"--start-at-login=on", "--bogus"},
                    "unknown option '--bogus'"},
        RefusedCase{"bad_one_after_help", {"--help", "--bogus"}, "unknown option '--bogus'"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, HelpAndVersionWinOverASwitch) {
  // With both --version and --help, the help text is printed; with --version alone, the version
  // line; in neither run is the switch called.
  const Outcome help = run({"--start-at-login=on", "--version", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  EXPECT_TRUE(help.switched.empty());
  const Outcome version = run({"--start-at-login=on", "--version"});
  EXPECT_EQ(version.out, "Velmora Widget 1.0.9\n");
  EXPECT_TRUE(version.switched.empty());
}

struct DisplayCase {
  std::string name;
  // Passed as the DISPLAY and WAYLAND_DISPLAY values; nullptr stands for an unset variable.
  const char* display;
  const char* wayland;
  std::string expected_part;
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, SaysWhatIsMissing) {
  const std::string message = no_display_message(GetParam().display, GetParam().wayland);
  EXPECT_NE(message.find(GetParam().expected_part), std::string::npos) << message;
}

// An empty DISPLAY is treated like an unset one when a Wayland display is named, and a set DISPLAY
// that fails is quoted back in the message.
INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    testing::Values(DisplayCase{"wayland_without_xwayland", nullptr, "wayland-0", "needs XWayland"},
                    DisplayCase{"wayland_with_an_empty_display", "", "wayland-0", "needs XWayland"},
                    DisplayCase{"nothing_at_all", nullptr, nullptr, "DISPLAY is not set"},
                    DisplayCase{"an_x_display_that_fails", ":42", "wayland-0",
                                "cannot open the X display :42"}),
    [](const auto& info) { return info.param.name; });

// The real program: these options are answered without a display or a session bus.
struct ProgramRun {
  // Stays -1 when the spawn fails or the program does not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// The child gets exactly env and inherits nothing else; its output goes to files in a TempDir that
// is removed on return, after both files have been read.
ProgramRun run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  testing_support::TempDir dir;
  const fs::path out_file = dir.path() / "out";
  const fs::path err_file = dir.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT, 0600);
  // VELMORA_BINARY_DIR is a string literal from the build naming the folder of the built program.
  const std::string program = std::string(VELMORA_BINARY_DIR) + "/velmora_widget";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns status -1 with empty output.
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testing_support::read_file(out_file);
  run.err = testing_support::read_file(err_file);
  return run;
}

TEST(Program, AnswersOptionsWithoutADisplay) {
  // With no DISPLAY, WAYLAND_DISPLAY or session bus in env, any option that needed them would
  // fail; ASAN_OPTIONS turns leak detection on for a sanitizer build.
  testing_support::TempDir dir;
  // No DISPLAY, WAYLAND_DISPLAY or session bus: nothing here may need them.
  const std::vector<std::string> env = {
      "HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "cfg").string(),
      "XDG_CONFIG_DIRS=/nonexistent-velmora-xdg", "ASAN_OPTIONS=detect_leaks=1"};
  const ProgramRun version = run_program({"--version"}, env);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Velmora Widget 1.0.9\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun help = run_program({"--help"}, env);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--start-at-login=on|off"), std::string::npos) << help.out;

  const ProgramRun bad = run_program({"--bogus"}, env);
  EXPECT_EQ(bad.status, kUsageStatus);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("unknown option '--bogus'"), std::string::npos) << bad.err;

  // The entry goes under the XDG_CONFIG_HOME from env, and its Exec must quote the path of the
  // program that was run.
  const fs::path entry = dir.path() / "cfg" / "autostart" / "app.velmora.velmorawidget.desktop";
  const ProgramRun on = run_program({"--start-at-login=on"}, env);
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "Start at Login is on.\n");
  const std::string text = testing_support::read_file(entry);
  EXPECT_NE(text.find("Exec=\"" + std::string(VELMORA_BINARY_DIR) + "/velmora_widget\"\n"),
            std::string::npos)
      << text;

  // No system entry exists under the nonexistent XDG_CONFIG_DIRS, so switching off simply removes
  // the user file.
  const ProgramRun off = run_program({"--start-at-login=off"}, env);
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace velmora::desktop
