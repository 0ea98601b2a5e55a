// Asking a new version's program for its version before it is installed, with small shell
// scripts in a temporary directory standing in for the program, run as real processes; and
// the capture of a program's output that the question goes through.
#include "updater/version_preflight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "updater/process_runner.h"

namespace velmora::updater {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnchanged = "; nothing was changed";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Gone, or only waiting to be reaped: a killed process whose parent died with it may stay a
// zombie for a moment under whatever adopts it.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(") ");
  if (paren == std::string::npos) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

bool gone_soon(pid_t pid) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!process_gone(pid)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// Sets environment variables for one test and puts back what was there before.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ProgramDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-preflight-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // An executable shell script holding `body`.
  fs::path script(const std::string& body) {
    const fs::path path = dir_ / "velmora_widget";
    write_text(path, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
    return path;
  }

  // The process id a script wrote to `file`.
  pid_t pid_in(const std::string& file) {
    const std::string text = read_text(dir_ / file);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  fs::path dir_;
  SystemProcessRunner runner_;
};

using VersionPreflightTest = ProgramDirTest;
using RunCapturedTest = ProgramDirTest;

TEST_F(VersionPreflightTest, AcceptsOnlyAFirstLineEndingInTheOfferedVersion) {
  const std::string refused = "the package was offered as version 1.2.0, but its program says ";
  const std::string long_line(400, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty when the answer is accepted
  };
  const Case cases[] = {
      {"the right answer", "echo 'Velmora Widget 1.2.0'", ""},
      {"the version alone", "echo 1.2.0", ""},
      {"blank lines and spaces around it",
       "printf '\\n  \\r\\n\\t Velmora Widget 1.2.0 \\r\\nmore\\n'", ""},
      // Without a display a toolkit may complain on the error stream; the answer still counts.
      {"warnings beside the answer",
       "echo 'Gtk-WARNING: cannot open display' >&2\n"
       "echo 'Velmora Widget 1.2.0'",
       ""},
      {"an older version", "echo 'Velmora Widget 1.1.0'",
       refused + "\"Velmora Widget 1.1.0\"" + kUnchanged},
      {"a pre-release of it", "echo 'Velmora Widget 1.2.0-beta.1'",
       refused + "\"Velmora Widget 1.2.0-beta.1\"" + kUnchanged},
      {"a version that merely ends the same", "echo 'Velmora Widget 11.2.0'",
       refused + "\"Velmora Widget 11.2.0\"" + kUnchanged},
      {"the version on the second line", "echo 'Velmora Widget'\necho 1.2.0",
       refused + "\"Velmora Widget\"" + kUnchanged},
      {"a very long first line", "echo '" + long_line + "'\necho 'Velmora Widget 1.2.0'",
       refused + "\"" + std::string(300, 'x') + "...\"" + kUnchanged},
      {"nothing at all", "exit 0",
       std::string("the new version 1.2.0 did not say which version it is") + kUnchanged},
      {"only blank lines", "printf '\\n \\n\\t\\n'",
       std::string("the new version 1.2.0 did not say which version it is") + kUnchanged},
      {"the answer on the error stream only", "echo 'Velmora Widget 1.2.0' >&2",
       std::string("the new version 1.2.0 did not say which version it is") + kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = check_version_answer(runner_, script(c.body), "1.2.0");
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, c.error);
    }
  }
}

TEST_F(VersionPreflightTest, AProgramThatFailsIsRefusedWithWhatItSaid) {
  const std::string loader_line =
      "/opt/Velmora Widget.app/Contents/MacOS/velmora_widget: error while loading shared "
      "libraries: libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or "
      "directory";
  const std::string stopped = "the new version 1.2.0 cannot start on this computer (it stopped ";
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"an error and exit status 1",
       "echo 'usage: velmora_widget [options]'\n"
       "echo 'velmora_widget: this system is too old' >&2\necho more >&2\nexit 1",
       stopped + "with exit status 1): velmora_widget: this system is too old" + kUnchanged},
      {"a library missing", "echo '" + loader_line + "' >&2\nexit 127",
       stopped + "with exit status 127): " + loader_line + kUnchanged},
      // The loader names the program by its path, a temporary folder of the update's.
      {"a library missing, as the loader says it",
       "echo \"$0: error while loading shared libraries: libgone.so.1: cannot open shared "
       "object file\" >&2\nexit 127",
       stopped +
           "with exit status 127): error while loading shared libraries: libgone.so.1: "
           "cannot open shared object file" +
           kUnchanged},
      // The right words do not make up for a failure.
      {"the right answer, then exit status 2", "echo 'Velmora Widget 1.2.0'\nexit 2",
       stopped + "with exit status 2): Velmora Widget 1.2.0" + kUnchanged},
      {"a failure that says nothing", "exit 70", stopped + "with exit status 70)" + kUnchanged},
      // The message travels to the page as JSON: what the program said is cut between
      // characters, never inside one, and bytes that are not UTF-8 are replaced.
      {"a long line cut next to a two-byte character",
       "printf '%0299d\\303\\251 and more\\n' 0 >&2\nexit 1",
       stopped + "with exit status 1): " + std::string(299, '0') + "..." + kUnchanged},
      {"bytes that are not UTF-8", "printf 'caf\\351 \\377\\n' >&2\nexit 1",
       stopped + "with exit status 1): caf\xEF\xBF\xBD \xEF\xBF\xBD" + kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = check_version_answer(runner_, script(c.body), "1.2.0");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.error);
  }
}

TEST_F(VersionPreflightTest, ACrashIsRefusedWithTheSignal) {
  // Each script turns off its core file, which would otherwise land in the test's folder.
  struct Case {
    const char* name;
    const char* body;
    const char* said;
  };
  const Case cases[] = {
      {"a crash after a word", "ulimit -c 0\necho 'starting up' >&2\nkill -SEGV $$",
       ": starting up"},
      {"a crash after the right answer", "ulimit -c 0\necho 'Velmora Widget 1.2.0'\nkill -SEGV $$",
       ": Velmora Widget 1.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = check_version_answer(runner_, script(c.body), "1.2.0");
    ASSERT_FALSE(status.ok());
    const std::string& message = status.error().message;
    EXPECT_TRUE(message.starts_with("the new version 1.2.0 crashed when it started (signal 11"))
        << message;
    EXPECT_TRUE(message.ends_with(std::string(")") + c.said + kUnchanged)) << message;
  }
}

TEST_F(VersionPreflightTest, AProgramThatCannotBeRunIsRefused) {
  write_text(dir_ / "not_executable", "#!/bin/sh\necho 'Velmora Widget 1.2.0'\n",
             fs::perms::owner_read | fs::perms::owner_write);
  write_text(dir_ / "no_interpreter", "#!/no/such/shell\necho 'Velmora Widget 1.2.0'\n",
             fs::perms::owner_all);
  // Neither a script nor a program this system can load, as one built for another machine.
  write_text(dir_ / "foreign", std::string("\x7f") + "ELF\x02\x01\x01" + std::string(200, 'Z'),
             fs::perms::owner_all);
  struct Case {
    const char* name;
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {"a path that does not exist", dir_ / "missing" / "velmora_widget",
       "No such file or directory"},
      {"a file without execute permission", dir_ / "not_executable", "Permission denied"},
      {"a script whose interpreter is missing", dir_ / "no_interpreter",
       "No such file or directory"},
      {"a program of another kind", dir_ / "foreign", "Exec format error"},
      {"a directory", dir_, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = check_version_answer(runner_, c.path, "1.2.0");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              std::string("the new version 1.2.0 could not be run on this computer: ") + c.reason +
                  kUnchanged);
  }
}

// A program that hangs is given up on at the limit, and what it started in the background
// goes with it rather than living on after the update was refused.
TEST_F(VersionPreflightTest, AProgramThatHangsIsKilledWithWhatItStarted) {
  const auto program =
      script("sleep 60 &\necho $! > '" + (dir_ / "helper.pid").string() + "'\nsleep 30");
  const auto started = Clock::now();
  const auto status = check_version_answer(runner_, program, "1.2.0", milliseconds(300));
  const auto elapsed = Clock::now() - started;

  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            std::string("the new version 1.2.0 did not answer within 300 ms when asked for its "
                        "version") +
                kUnchanged);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  const pid_t helper = pid_in("helper.pid");
  ASSERT_GT(helper, 0) << "the script did not get to start its helper";
  EXPECT_TRUE(gone_soon(helper)) << "the background process " << helper << " still runs";
  if (!process_gone(helper)) ::kill(helper, SIGKILL);
}

// No display reaches the program, so one that ignores --version cannot open a window on the
// user's screen; nor does the marker of an update on trial. Everything else does.
TEST_F(VersionPreflightTest, TheProgramGetsNoDisplayAndNoTrialMarker) {
  ScopedEnvironment env;
  env.set("DISPLAY", ":0");
  env.set("WAYLAND_DISPLAY", "wayland-0");
  env.set("VELMORA_UPDATE_TRIAL", "1.2.0");
  env.set("VELMORA_PREFLIGHT_KEPT", "kept");
  const auto program = script(
      "[ -n \"${DISPLAY+set}\" ] && exit 3\n"
      "[ -n \"${WAYLAND_DISPLAY+set}\" ] && exit 3\n"
      "[ -n \"${VELMORA_UPDATE_TRIAL+set}\" ] && exit 3\n"
      "[ \"$VELMORA_PREFLIGHT_KEPT\" = kept ] || exit 4\n"
      "echo 'Velmora Widget 1.2.0'");
  const auto status = check_version_answer(runner_, program, "1.2.0");
  EXPECT_TRUE(status.ok()) << status.error().message;
  // The variables are taken from the program's environment only, not from this process's.
  EXPECT_STREQ(std::getenv("DISPLAY"), ":0");
  EXPECT_STREQ(std::getenv("VELMORA_UPDATE_TRIAL"), "1.2.0");
}

TEST_F(RunCapturedTest, KeepsOutputAndErrorApartWithTheExitStatus) {
  // Arguments reach the program as they are, through no shell; its input is empty.
  const auto program = script(
      "if read line; then echo \"input: $line\"; exit 9; fi\n"
      "printf '%s\\n' \"$@\"\necho 'to the error stream' >&2\nexit 5");
  const auto run = runner_.run_captured(
      {program.string(), "two words", "$(touch pwned)", "'quoted'"}, CaptureOptions{});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->end, CapturedRun::End::Exited);
  EXPECT_EQ(run->code, 5);
  EXPECT_EQ(run->out, "two words\n$(touch pwned)\n'quoted'\n");
  EXPECT_EQ(run->err, "to the error stream\n");
}

TEST_F(RunCapturedTest, ASignalIsReportedByItsNumber) {
  const auto run =
      runner_.run_captured({script("echo before\nkill -TERM $$").string()}, CaptureOptions{});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->end, CapturedRun::End::Signaled);
  EXPECT_EQ(run->code, SIGTERM);
  EXPECT_EQ(run->out, "before\n");
}

// Output past the limit is dropped, yet still read, so a talkative program is not stuck on
// a full pipe until the time limit.
TEST_F(RunCapturedTest, OutputBeyondTheLimitIsCut) {
  const auto program = script(
      "head -c 300000 /dev/zero | tr '\\0' o\n"
      "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
      "exit 0");
  CaptureOptions options;
  options.output_limit = 1000;
  const auto started = Clock::now();
  const auto run = runner_.run_captured({program.string()}, options);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(run->end, CapturedRun::End::Exited);
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->out, std::string(1000, 'o'));
  EXPECT_EQ(run->err, std::string(1000, 'e'));
}

// A program that leaves a process behind holding its output open has still ended: the run
// is over when the program is, not at the time limit, and the leftover process is killed.
TEST_F(RunCapturedTest, AProgramThatEndsIsNotWaitedForPastItsEnd) {
  const auto program = script("sleep 20 &\necho $! > \"$1\"\necho 'Velmora Widget 1.2.0'\nexit 0");
  CaptureOptions options;
  options.time_limit = std::chrono::seconds(10);
  const auto started = Clock::now();
  const auto run = runner_.run_captured({program.string(), (dir_ / "left.pid").string()}, options);
  const auto elapsed = Clock::now() - started;
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_EQ(run->end, CapturedRun::End::Exited);
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->out, "Velmora Widget 1.2.0\n");
  const pid_t left = pid_in("left.pid");
  ASSERT_GT(left, 0);
  EXPECT_TRUE(gone_soon(left)) << "the leftover process " << left << " still runs";
  if (!process_gone(left)) ::kill(left, SIGKILL);
}

TEST_F(RunCapturedTest, AProgramThatCannotStartIsAnError) {
  const auto run = runner_.run_captured({(dir_ / "missing").string()}, CaptureOptions{});
  ASSERT_FALSE(run.ok());
  EXPECT_FALSE(run.error().message.empty());
  EXPECT_FALSE(runner_.run_captured({}, CaptureOptions{}).ok());
}

}  // namespace
}  // namespace velmora::updater
