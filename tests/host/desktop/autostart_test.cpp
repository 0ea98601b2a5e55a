/*
 * Tests the autostart support. This covers the text of a desktop entry built from an
 * AutostartEntry, the quoting of its Exec value, the lookup of the running executable and bundle
 * icon, and the Autostart switch. The switch writes, hides or removes a per-user entry under a
 * config home while consulting a list of system config folders. Text tests compare exact strings;
 * others hand the result to desktop-file-validate and gio launch through run_tool, so the entry is
 * judged by the parsers a session uses. The AutostartSwitch fixture gives each switch test its own
 * config home and system folder list, one of which does not exist.
 */
#include "desktop/autostart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// Passed to posix_spawnp so spawned tools inherit this process's environment, including
// VELMORA_RECORD set just before a launch.
extern char** environ;

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The entry id; the tests expect the entry file to be named this id followed by ".desktop".
const char* const kId = "app.velmora.velmorawidget";

struct ToolRun {
  // Also -1 when the child was ended by a signal, so a failed start and a crash look the same
  // here.
  int status = -1;     // exit status, or -1 when the tool could not be run
  std::string output;  // standard output and error together
};

// Runs a program with an argument vector (no shell, so hostile paths stay intact).
ToolRun run_tool(const std::vector<std::string>& argv) {
  // A single pipe receives both standard output and error, so their text is interleaved in one
  // string.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The child closes its copy of the read end; the parent closes its write end right after
  // spawning, so the read loop below sees end of file once every writer is gone.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and returns an error number directly instead of setting
  // errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolRun run;
  char buffer[4096];
  // Output is drained before waitpid, so a child that fills the pipe buffer cannot stall the test.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // A failed spawn leaves status at -1 and replaces the output with the error number, as there is
  // no child to wait for.
  if (spawned != 0) {
    run.output = "cannot run " + argv[0] + ": " + std::to_string(spawned);
    return run;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Fixed id, name and comment; the icon defaults to an empty path, for which the entry has no Icon
// line.
AutostartEntry entry_for(fs::path executable, fs::path icon = {}) {
  return AutostartEntry{kId, "Velmora Widget", "A minimal desktop velmora widget.",
                        std::move(executable), std::move(icon)};
}

TEST(AutostartEntryText, IsACompleteDesktopEntryForTheExecutable) {
  const auto text = autostart_entry_text(entry_for(
      "/home/u/.local/share/velmora-widget/Velmora Widget.app/Contents/MacOS/velmora_widget",
      "/home/u/.local/share/velmora-widget/Velmora Widget.app/Contents/Resources/icon.png"));
  ASSERT_TRUE(text.ok()) << text.error().message;
  // The Exec value is quoted because the path holds spaces; the Icon value is written raw, spaces
  // included.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velmora Widget\n"
            "Comment=A minimal desktop velmora widget.\n"
            "Exec=\"/home/u/.local/share/velmora-widget/Velmora "
            "Widget.app/Contents/MacOS/velmora_widget\"\n"
            "Icon=/home/u/.local/share/velmora-widget/Velmora "
            "Widget.app/Contents/Resources/icon.png\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The second argument asks for a hidden entry: Hidden=true comes last, after the autostart key.
  const auto hidden = autostart_entry_text(entry_for("/opt/v/velmora_widget"), true);
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden->ends_with("X-GNOME-Autostart-enabled=true\nHidden=true\n")) << *hidden;
  EXPECT_EQ(hidden->find("Icon="), std::string::npos);
}

struct ExecCase {
  std::string name;
  std::string path;
  std::string expected;  // the Exec value
};
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecArgument : public testing::TestWithParam<ExecCase> {};

// Each case is given a path, and the exact Exec value must be returned.
TEST_P(ExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  const auto value = exec_argument(GetParam().path);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(*value, GetParam().expected);
}

// Two layers of escaping stack up: a double quote first gets a backslash for the Exec quoting,
// then the key-file layer doubles that backslash, so /a"b/v becomes "/a\\"b/v" and a single
// backslash becomes four; a percent is doubled so it cannot be read as a field code.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecArgument,
    testing::Values(
        ExecCase{"plain", "/usr/bin/velmora_widget", R"("/usr/bin/velmora_widget")"},
        ExecCase{
            "spaces_and_a_tilde",
            "/home/u/~/.local/lib/velmora-widget/Velmora Widget.app/Contents/MacOS/"
            "velmora_widget",
            R"("/home/u/~/.local/lib/velmora-widget/Velmora Widget.app/Contents/MacOS/velmora_widget")"},
        ExecCase{"double_quote", R"(/a"b/v)", R"("/a\\"b/v")"},
        ExecCase{"backtick", "/a`id`/v", R"("/a\\`id\\`/v")"},
        ExecCase{"dollar", "/a$HOME/v", R"("/a\\$HOME/v")"},
        ExecCase{"backslash", R"(/a\b/v)", R"("/a\\\\b/v")"},
        ExecCase{"percent_is_no_field_code", "/100%u/v", R"("/100%%u/v")"},
        ExecCase{"shell_characters_stay_inside_the_quotes", "/a;b|c&d>e<f*g?h#i(j)k'l/v",
                 R"("/a;b|c&d>e<f*g?h#i(j)k'l/v")"},
        ExecCase{"not_ascii", "/home/jos\xc3\xa9/v", "\"/home/jos\xc3\xa9/v\""}),
    [](const auto& info) { return info.param.name; });

// Relative paths, a newline, a tab, the DEL character and the empty string are each expected to be
// refused.
TEST(ExecArgument, RefusesWhatNoDesktopEntryCanStart) {
  const std::vector<std::string> refused = {"velmora_widget", "bin/velmora_widget", "/a\nb/v",
                                            "/a\tb/v",        "/a\x7f/v",           ""};
  for (const auto& path : refused) {
    const auto value = exec_argument(path);
    EXPECT_FALSE(value.ok()) << path;
  }
}

// Folders whose names carry every character the quoting has to deal with.
const std::vector<std::string> kHostileFolders = {
    "Velmora Widget.app",       "a\"quote",           "back`tick`",
    "$HOME and ${x}",           "back\\slash\\\\two", "semi;colon|pipe&amp",
    "jos\xc3\xa9 \xe2\x98\x83", "it's (here) #1"};

TEST(AutostartEntryText, PassesDesktopFileValidateForHostilePaths) {
  TempDir dir;
  std::vector<std::string> folders = kHostileFolders;
  // "100% sure" is only validated here and is not part of the launch test below.
  folders.push_back("100% sure");
  for (const auto& folder : folders) {
    const auto text = autostart_entry_text(
        entry_for(dir.path() / folder / "Contents" / "MacOS" / "velmora_widget"));
    ASSERT_TRUE(text.ok()) << folder;
    const fs::path file = dir.path() / (std::string(kId) + ".desktop");
    write_file(file, *text);
    // Passing needs exit status 0 and no output at all, so validator warnings fail the test as
    // well.
    const ToolRun run = run_tool({"desktop-file-validate", file.string()});
    EXPECT_EQ(run.status, 0) << folder << ": " << run.output << "\n" << *text;
    EXPECT_EQ(run.output, "") << folder;
  }
}

TEST(AutostartEntryText, TheDesktopStartsExactlyThatExecutable) {
  // GLib reads the entry the way desktop sessions do (key-file unescaping, then the Exec
  // quoting) and starts the program; the fixture program writes the path it was started as.
  TempDir dir;
  // The script writes $0 to a temporary name and then moves it into place, so the wait loop never
  // reads a half-written record.
  for (const auto& folder : kHostileFolders) {
    const fs::path program = dir.path() / folder / "Contents" / "MacOS" / "velmora_widget";
    const fs::path record = dir.path() / "started-as";
    // Removed before each pass so the wait loop only sees a record written by this pass's launch.
    fs::remove(record);
    write_file(program,
               "#!/bin/sh\nprintf '%s' \"$0\" > \"$VELMORA_RECORD.tmp\" && mv "
               "\"$VELMORA_RECORD.tmp\" \"$VELMORA_RECORD\"\n");
    // owner_all includes the execute bit the script needs to be started.
    fs::permissions(program, fs::perms::owner_all);
    const auto text = autostart_entry_text(entry_for(program));
    ASSERT_TRUE(text.ok());
    const fs::path file = dir.path() / (std::string(kId) + ".desktop");
    write_file(file, *text);

    // Set in this process so run_tool hands it through environ to gio and on to the started
    // program.
    ASSERT_EQ(::setenv("VELMORA_RECORD", record.c_str(), 1), 0);
    const ToolRun run = run_tool({"gio", "launch", file.string()});
    ASSERT_EQ(run.status, 0) << folder << ": " << run.output;
    // gio may return before the program has written; this polls up to 100 times at 50 ms, about
    // five seconds, before reading the record.
    for (int i = 0; i < 100 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read_file(record), program.string()) << folder;
  }
}

TEST(InstalledPath, ReadsThroughAReplacedExecutable) {
  // Any other path passes through unchanged; a path ending in " (deleted)" loses that suffix.
  EXPECT_EQ(installed_path("/opt/Velmora Widget.app/Contents/MacOS/velmora_widget"),
            fs::path("/opt/Velmora Widget.app/Contents/MacOS/velmora_widget"));
  EXPECT_EQ(installed_path("/opt/Velmora Widget.app/Contents/MacOS/velmora_widget (deleted)"),
            fs::path("/opt/Velmora Widget.app/Contents/MacOS/velmora_widget"));
  // Expected to give the absolute path of this test binary itself.
  EXPECT_EQ(running_executable().filename(), "desktop_tests");
  EXPECT_TRUE(running_executable().is_absolute());
}

TEST(MakeAutostartEntry, TakesTheBundleIconWhenThereIsOne) {
  TempDir dir;
  const fs::path bundle = dir.path() / "Velmora Widget.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / "velmora_widget";
  // Nothing exists on disk yet, so there is no icon.
  EXPECT_EQ(make_autostart_entry(kId, "V", "c", executable).icon, fs::path());
  write_file(bundle / "Contents" / "Resources" / "icon.png", "png");
  const auto entry = make_autostart_entry(kId, "Velmora Widget", "c", executable);
  EXPECT_EQ(entry.icon, bundle / "Contents" / "Resources" / "icon.png");
  EXPECT_EQ(entry.id, kId);
  EXPECT_EQ(entry.executable, executable);
  // A development build outside a bundle has none.
  write_file(dir.path() / "build" / "Resources" / "icon.png", "png");
  EXPECT_EQ(make_autostart_entry(kId, "V", "c", dir.path() / "build" / "velmora_widget").icon,
            fs::path());
}

class AutostartSwitch : public testing::Test {
 protected:
  // Members initialise in declaration order, so dir must come first for the paths and the
  // Autostart below to be built from it.
  TempDir dir;
  fs::path home = dir.path() / "config";
  fs::path system = dir.path() / "etc-xdg";
  fs::path executable = dir.path() / "Velmora Widget.app" / "Contents" / "MacOS" / "velmora_widget";
  // The system list starts with a folder that does not exist, so lookups must pass over absent
  // folders.
  Autostart autostart{entry_for(executable), home, {dir.path() / "missing", system}};
  fs::path user_entry = home / "autostart" / "app.velmora.velmorawidget.desktop";
  fs::path system_entry = system / "autostart" / "app.velmora.velmorawidget.desktop";
};

TEST_F(AutostartSwitch, OnWritesTheUserEntryAndOffRemovesIt) {
  EXPECT_EQ(autostart.user_entry_path(), user_entry);
  EXPECT_FALSE(autostart.is_enabled());
  for (int round = 0; round < 2; ++round) {  // switching to the same state again is harmless
    ASSERT_TRUE(autostart.set_enabled(true).ok());
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(read_file(user_entry), *autostart_entry_text(entry_for(executable)));
  }
  // The autostart folder holds only the entry, so no temporary file is left from either write.
  EXPECT_EQ(testing_support::names_in(home / "autostart"),
            std::vector<std::string>{"app.velmora.velmorawidget.desktop"});
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(autostart.set_enabled(false).ok());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_FALSE(fs::exists(user_entry));
  }
}

TEST_F(AutostartSwitch, OffHidesASystemEntryAndOnBringsItBack) {
  // A system-wide entry alone makes the app count as starting at login.
  write_file(system_entry, "[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/v\n");
  EXPECT_TRUE(autostart.is_enabled());

  // The system file stays; switching off instead writes a user entry with the hidden text, which
  // must still pass the validator.
  ASSERT_TRUE(autostart.set_enabled(false).ok());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_EQ(read_file(user_entry), *autostart_entry_text(entry_for(executable), true));
  const ToolRun run = run_tool({"desktop-file-validate", user_entry.string()});
  EXPECT_EQ(run.status, 0) << run.output;

  // Switching on again writes a user entry without Hidden and leaves the system file byte for byte
  // as it was.
  ASSERT_TRUE(autostart.set_enabled(true).ok());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read_file(user_entry).find("Hidden"), std::string::npos);
  EXPECT_EQ(read_file(system_entry),
            "[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/v\n");
}

// A user file already present, and whether the session should treat it as starting at login.
struct ExistingCase {
  std::string name;
  std::string user_file;
  bool enabled;
};
void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class ExistingEntry : public AutostartSwitch, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingEntry, IsReadAsTheSessionWouldAndReplacedWhenSwitchedOn) {
  write_file(user_entry, GetParam().user_file);
  EXPECT_EQ(autostart.is_enabled(), GetParam().enabled);
  // Whatever the old file held, switching on replaces it with exactly the generated text.
  ASSERT_TRUE(autostart.set_enabled(true).ok());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read_file(user_entry), *autostart_entry_text(entry_for(executable)));
}

// Spaces around '=' are still read, a false X-GNOME-Autostart-enabled or a Hidden in [Desktop
// Entry] means off, Hidden in another group is ignored, and unreadable or empty files count as
// off.
INSTANTIATE_TEST_SUITE_P(
    Files, ExistingEntry,
    testing::Values(
        ExistingCase{"ours", "[Desktop Entry]\nType=Application\nName=V\nExec=/old/path\n", true},
        ExistingCase{"spaces_around_equals",
                     "# made by hand\n[Desktop Entry]\nName = V\nHidden = true\n", false},
        ExistingCase{"switched_off_by_a_session_tool",
                     "[Desktop Entry]\nName=V\nExec=/v\nX-GNOME-Autostart-enabled=false\n", false},
        ExistingCase{"hidden_in_another_group_counts_not",
                     "[Desktop Entry]\nName=V\nExec=/v\n[Desktop Action x]\nHidden=true\n", true},
        ExistingCase{"not_a_desktop_entry", "garbage\n\x01\x02", false},
        ExistingCase{"empty", "", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AutostartSwitch, SomethingOtherThanAFileCountsAsOffWithoutHanging) {
  fs::create_directories(user_entry.parent_path());
  // A FIFO with no writer would block a plain open for reading, so is_enabled must report off
  // without hanging.
  ASSERT_EQ(::mkfifo(user_entry.c_str(), 0600), 0) << errno;
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(AutostartSwitch, AFailedWriteLeavesItOff) {
  FileWriteCalls calls = system_file_calls();
  // Every write fails with ENOSPC, so no entry can be completed.
  calls.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const Status status = autostart.set_enabled(true, calls);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("No space left on device"), std::string::npos);
  EXPECT_FALSE(autostart.is_enabled());
  // After the failure no file, finished or temporary, is left in the autostart folder.
  EXPECT_EQ(testing_support::names_in(home / "autostart"), std::vector<std::string>{});
}

TEST(AutostartWithoutConfigHome, IsAnErrorNotACrash) {
  // An empty config home gives an empty user entry path; switching on must then return an error.
  Autostart autostart{entry_for("/opt/v/velmora_widget"), {}, {"/nonexistent-velmora-xdg"}};
  EXPECT_EQ(autostart.user_entry_path(), fs::path());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(autostart.set_enabled(true).ok());
}

TEST(AutostartForThisUser, UsesTheConfigFoldersOfTheEnvironment) {
  TempDir dir;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir.path() / "home").c_str(), 1), 0);
  // The folder list starts with a relative entry before the absolute folder that holds the system
  // entry, and is_enabled must still find that entry; both variables stay set for the rest of the
  // process.
  ASSERT_EQ(::setenv("XDG_CONFIG_DIRS", ("relative:" + (dir.path() / "sys").string()).c_str(), 1),
            0);
  write_file(dir.path() / "sys" / "autostart" / "app.velmora.velmorawidget.desktop",
             "[Desktop Entry]\nName=V\nExec=/v\n");
  const Autostart autostart = Autostart::for_this_user(entry_for("/opt/v/velmora_widget"));
  EXPECT_EQ(autostart.user_entry_path(),
            dir.path() / "home" / "autostart" / "app.velmora.velmorawidget.desktop");
  EXPECT_TRUE(autostart.is_enabled());
}

}  // namespace
}  // namespace velmora::desktop
