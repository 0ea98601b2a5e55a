// A new version on trial, on real bundles in a temporary folder: the watcher with real
// programs (small scripts standing in for the new version), the decisions a start makes for
// each step an update can be left at, the proof, and a power loss at each step of a rollback
// and of a proof.
#include "updater/update_trial.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/bundle_tree.h"
#include "updater/trial_state.h"

namespace velmora::updater {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PowerLossFileSystem;
using testing_support::read_text;
using testing_support::snapshot;
using testing_support::write_text;

constexpr const char* kBundleName = "Velmora Widget.app";
constexpr const char* kPrevious = ".Velmora Widget.app.previous";
constexpr const char* kRecord = ".Velmora Widget.app.update-state";
constexpr const char* kOldProgram = "#!/bin/sh\necho 'Velmora Widget 1.0.9'\n";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A bundle whose new version 1.2.0 is on trial, the previous 1.0.9 kept beside it. The new
// version's program is a script given by each test; it finds its folder's files through
// the variables the script sets at its top.
class UpdateTrialTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-trial-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    bundle_ = root_ / kBundleName;
    executable_ = bundle_ / "Contents/MacOS/velmora_widget";
    previous_executable_ = root_ / kPrevious / "Contents/MacOS/velmora_widget";
    write_text(previous_executable_, kOldProgram, fs::perms::owner_all);
    write_text(root_ / kPrevious / "Contents/Info.plist", "<plist>1.0.9</plist>");
    old_bundle_ = snapshot(root_ / kPrevious);
    new_version("sleep 30");
  }

  void TearDown() override {
    // A new version the watcher left running when it proved itself.
    if (running_pid_ > 0) ::kill(running_pid_, SIGKILL);
    running_pid_ = 0;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The new version's program: records its process id and whether it was started as a
  // version on trial, then runs `body`.
  void new_version(const std::string& body) {
    const std::string record = (root_ / kRecord).string();
    write_text(executable_,
               "#!/bin/sh\n"
               "echo $$ >'" +
                   (root_ / "pid").string() +
                   "'\n"
                   "echo \"marker=$VELMORA_UPDATE_TRIAL\" >'" +
                   (root_ / "started").string() +
                   "'\n"
                   "RECORD='" +
                   record + "'\n" + body + "\n",
               fs::perms::owner_all);
  }

  void put_on_trial(int starts = 0) {
    TrialRecord record;
    record.step = TrialStep::OnTrial;
    record.version = "1.2.0";
    record.previous_version = "1.0.9";
    record.new_bundle = *fs_.identity(bundle_);
    record.starts = starts;
    write(record);
  }

  void write(const TrialRecord& record) {
    ASSERT_FALSE(write_trial_record(fs_, root_ / kRecord, record));
  }

  TrialRecord record() {
    auto read = read_trial_record(root_ / kRecord);
    EXPECT_TRUE(read.ok() && read->has_value());
    return read.ok() && read->has_value() ? **read : TrialRecord{};
  }

  TrialSeams seams() { return {fs_, log_}; }

  WatchOutcome watch(std::chrono::milliseconds limit = 5s) {
    return watch_trial(previous_executable_, executable_, seams(), limit);
  }

  StartDecision start(std::string_view version, bool supervised = false) {
    return decide_at_start(executable_, version, supervised, seams());
  }

  std::vector<std::string> watcher_command() const {
    return {previous_executable_.string(), "--watch-update-trial", executable_.string()};
  }

  // The previous version back in place, the failed one gone, the rollback recorded.
  void expect_rolled_back(const std::string& failure) {
    EXPECT_EQ(snapshot(bundle_), old_bundle_);
    EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, kRecord, "pid", "started"}));
    const TrialRecord rolled_back = record();
    EXPECT_EQ(rolled_back.step, TrialStep::RolledBack);
    EXPECT_EQ(rolled_back.failure, failure);
    EXPECT_FALSE(rolled_back.reported);
  }

  fs::path root_, bundle_, executable_, previous_executable_;
  pid_t running_pid_ = 0;
  std::map<std::string, std::string> old_bundle_;
  SystemFileSystem fs_;
  std::ostringstream out_, err_;
  UpdateLog log_{out_, err_};
};

// ---- the watcher -------------------------------------------------------------------------

TEST_F(UpdateTrialTest, AVersionThatDoesNotComeUpIsRolledBackAndTheUserToldOnce) {
  struct Case {
    const char* name;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"stops with status 1", "exit 1", "stopped at start with exit status 1"},
      {"crashes", "kill -SEGV $$", "crashed at start (signal 11, Segmentation fault)"},
      {"closes at once", "exit 0", "closed before it showed the widget"},
      {"never shows its window", "sleep 60", "did not show the widget within 700 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    new_version(c.body);
    put_on_trial();

    const auto began = std::chrono::steady_clock::now();
    const WatchOutcome outcome = watch(700ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_FALSE(outcome.exit_status);
    // The bundle's program starts next: the previous version, put back.
    EXPECT_EQ(outcome.exec, std::vector<std::string>{executable_.string()});
    expect_rolled_back(c.failure);
    // The new version is gone with its failure, killed where it hung.
    const int pid = std::stoi(read_text(root_ / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_NE(err_.str().find("update to 1.2.0 failed: version 1.2.0 " + c.failure +
                              "; putting version 1.0.9 back"),
              std::string::npos)
        << err_.str();

    // The previous version's start tells the user once, and keeps declining the version.
    const StartDecision first = start("1.0.9");
    EXPECT_TRUE(first.exec.empty());
    EXPECT_EQ(first.declined_version, "1.2.0");
    EXPECT_EQ(first.rollback_message, "version 1.2.0 " + c.failure + "; version 1.0.9 was kept.");
    const StartDecision second = start("1.0.9");
    EXPECT_EQ(second.declined_version, "1.2.0");
    EXPECT_FALSE(second.rollback_message);
  }
}

TEST_F(UpdateTrialTest, AVersionThatProvesItselfRunsOnAndTheWatcherLeaves) {
  // Its first view drawn: it records the proof as the program does, then keeps running.
  new_version("sed -i 's/\"on_trial\"/\"proven\"/' \"$RECORD\"\nexec sleep 30");
  put_on_trial();
  const WatchOutcome outcome = watch();
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(outcome.exec.empty());
  EXPECT_EQ(read_text(root_ / "started"), "marker=1\n");
  running_pid_ = std::stoi(read_text(root_ / "pid"));
  EXPECT_EQ(::kill(running_pid_, 0), 0) << "the new version keeps running";
  // Its next start (or a later one) removes what the update kept.
  const StartDecision next = start("1.2.0");
  EXPECT_TRUE(next.exec.empty());
  EXPECT_FALSE(next.on_trial);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "pid", "started"}));
}

TEST_F(UpdateTrialTest, AVersionOutOfStartsIsRolledBackWithoutStartingIt) {
  new_version("exit 0");
  put_on_trial(kMaxTrialStarts);
  const WatchOutcome outcome = watch();
  EXPECT_EQ(outcome.exec, std::vector<std::string>{executable_.string()});
  EXPECT_FALSE(fs::exists(root_ / "started"));
  EXPECT_EQ(snapshot(bundle_), old_bundle_);
  EXPECT_EQ(record().failure, "did not start successfully in 3 attempts");
}

TEST_F(UpdateTrialTest, OnlyTheKeptPreviousVersionWatches) {
  put_on_trial();
  const auto before = snapshot(root_);
  const fs::path stranger = root_ / "stranger";
  write_text(stranger, kOldProgram, fs::perms::owner_all);
  for (const auto& [own, bundle_exe] :
       {std::pair{stranger, executable_}, std::pair{executable_, executable_},
        std::pair{previous_executable_, root_ / "not-a-bundle/velmora_widget"}}) {
    SCOPED_TRACE(own.string() + " watching " + bundle_exe.string());
    const WatchOutcome outcome = watch_trial(own, bundle_exe, seams(), 1s);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.exec.empty());
  }
  fs::remove(stranger);
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_FALSE(fs::exists(root_ / "started"));
}

TEST_F(UpdateTrialTest, WithNoVersionOnTrialTheWatcherStartsTheBundle) {
  const WatchOutcome outcome = watch();
  EXPECT_FALSE(outcome.exit_status);
  EXPECT_EQ(outcome.exec, std::vector<std::string>{executable_.string()});
  EXPECT_FALSE(fs::exists(root_ / "started"));
}

// ---- what a start decides ------------------------------------------------------------------

TEST_F(UpdateTrialTest, AStartOfTheVersionOnTrialIsWatchedAndCounted) {
  put_on_trial();
  EXPECT_EQ(relaunch_command(executable_), watcher_command());
  // Started by hand or at login: the kept version watches it, and the watcher's start counts.
  const StartDecision unwatched = start("1.2.0");
  EXPECT_EQ(unwatched.exec, watcher_command());
  EXPECT_EQ(record().starts, 0);
  for (int starts = 1; starts <= 2; ++starts) {
    const StartDecision watched = start("1.2.0", /*supervised=*/true);
    EXPECT_TRUE(watched.exec.empty());
    EXPECT_TRUE(watched.on_trial);
    EXPECT_EQ(record().starts, starts);
  }
  // Another version's start (the kept one run by hand) leaves the trial alone.
  const auto before = snapshot(root_);
  const StartDecision other = start("1.0.9");
  EXPECT_TRUE(other.exec.empty());
  EXPECT_FALSE(other.on_trial);
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(UpdateTrialTest, AStartPastTheLimitRollsBackBeforeTheNewVersionRuns) {
  put_on_trial(kMaxTrialStarts);
  const StartDecision decision = start("1.2.0");
  EXPECT_EQ(decision.exec, std::vector<std::string>{executable_.string()});
  EXPECT_FALSE(fs::exists(root_ / "started"));
  EXPECT_EQ(snapshot(bundle_), old_bundle_);
  EXPECT_EQ(record().step, TrialStep::RolledBack);
  EXPECT_EQ(record().failure, "did not start successfully in 3 attempts");
}

TEST_F(UpdateTrialTest, WithNoPreviousVersionThatCouldStartTheNewOneStays) {
  fs::permissions(previous_executable_, fs::perms::owner_read);
  put_on_trial(kMaxTrialStarts);
  const auto new_bundle = snapshot(bundle_);
  const StartDecision decision = start("1.2.0");
  EXPECT_TRUE(decision.exec.empty());
  EXPECT_FALSE(decision.on_trial);
  EXPECT_EQ(snapshot(bundle_), new_bundle);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName}));
}

TEST_F(UpdateTrialTest, EachRecordedStepIsSettledByTheNextStart) {
  struct Case {
    const char* name;
    std::function<void(UpdateTrialTest&)> arrange;
    const char* running;
    bool restarts;               // the start hands over to the bundle's program
    std::set<std::string> left;  // beside the bundle afterwards
    bool old_in_place;
  };
  const Case cases[] = {
      {"proven: the kept copy goes",
       [](UpdateTrialTest& t) {
         t.put_on_trial();
         TrialRecord r = t.record();
         r.step = TrialStep::Proven;
         t.write(r);
       },
       "1.2.0",
       false,
       {kBundleName},
       false},
      {"rolling back, the bundle not yet swapped back",
       [](UpdateTrialTest& t) {
         t.put_on_trial();
         TrialRecord r = t.record();
         r.step = TrialStep::RollingBack;
         r.failure = "crashed at start";
         t.write(r);
       },
       "1.2.0",
       true,
       {kBundleName, kRecord},
       true},
      {"rolling back, the bundle swapped back",
       [](UpdateTrialTest& t) {
         t.put_on_trial();
         TrialRecord r = t.record();
         r.step = TrialStep::RollingBack;
         r.failure = "crashed at start";
         t.write(r);
         ASSERT_FALSE(t.fs_.exchange(t.root_ / kPrevious, t.bundle_));
       },
       "1.0.9",
       false,
       {kBundleName, kRecord},
       true},
      {"on trial, but the bundle was installed again by hand",
       [](UpdateTrialTest& t) {
         t.put_on_trial();
         // As the installer does: the new copy made beside, then moved into place.
         const fs::path fresh = t.root_ / "fresh";
         write_text(fresh / "Contents/MacOS/velmora_widget", kOldProgram, fs::perms::owner_all);
         fs::remove_all(t.bundle_);
         fs::rename(fresh, t.bundle_);
       },
       "1.0.9",
       false,
       {kBundleName},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    const StartDecision decision = start(c.running);
    EXPECT_EQ(decision.exec, c.restarts ? std::vector<std::string>{executable_.string()}
                                        : std::vector<std::string>{});
    EXPECT_EQ(names_in(root_), c.left);
    if (c.old_in_place) {
      EXPECT_EQ(snapshot(bundle_), old_bundle_);
      EXPECT_EQ(record().step, TrialStep::RolledBack);
    }
  }
}

TEST_F(UpdateTrialTest, AnUnreadableRecordIsSetAsideAndBothVersionsKept) {
  put_on_trial();
  write_text(root_ / kRecord, "{\"step\": \"on_tri");
  const auto bundle_before = snapshot(bundle_);
  const StartDecision decision = start("1.2.0");
  EXPECT_TRUE(decision.exec.empty());
  EXPECT_FALSE(decision.on_trial);
  EXPECT_EQ(snapshot(bundle_), bundle_before);
  EXPECT_EQ(snapshot(root_ / kPrevious), old_bundle_);
  EXPECT_EQ(read_text(root_ / ".velmora-update-unreadable-state"), "{\"step\": \"on_tri");
  EXPECT_NE(err_.str().find("reading the update record failed"), std::string::npos) << err_.str();
}

TEST_F(UpdateTrialTest, WithNoRecordAStartRemovesOnlyUnpackedLeftovers) {
  fs::remove_all(root_ / kPrevious);
  write_text(root_ / ".velmora-update-new-abc123/Contents/MacOS/velmora_widget", "half");
  write_text(root_ / "notes.txt", "the user's own");
  const StartDecision decision = start("1.2.0");
  EXPECT_TRUE(decision.exec.empty());
  EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "notes.txt"}));
  EXPECT_EQ(relaunch_command(executable_), std::vector<std::string>{executable_.string()});
}

TEST_F(UpdateTrialTest, OnlyTheVersionOnTrialProvesIt) {
  put_on_trial();
  const auto before = snapshot(root_);
  const auto other = prove_trial(executable_, "1.3.0", seams());
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  EXPECT_EQ(snapshot(root_), before);
  // Only the first proof completes the update (and so is told to the user).
  const auto first = prove_trial(executable_, "1.2.0", seams());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName}));
  const auto again = prove_trial(executable_, "1.2.0", seams());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_NE(out_.str().find("version 1.2.0 runs; the previous version 1.0.9 was removed"),
            std::string::npos);
}

// ---- a power loss in the middle ------------------------------------------------------------

// Runs `body` in a child whose file system loses power before its `stop_at`th change; true
// when the body ran to its end.
bool run_until_power_loss(int stop_at, const std::function<void(FileSystem&)>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    PowerLossFileSystem fs(stop_at);
    body(fs);
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return WEXITSTATUS(status) != PowerLossFileSystem::kPowerLost;
}

TEST_F(UpdateTrialTest, APowerLossDuringARollbackEndsWithThePreviousVersionAfterTheNextStart) {
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("power lost before change " + std::to_string(stop_at));
    TearDown();
    SetUp();
    new_version("exit 1");
    put_on_trial();
    const bool finished = run_until_power_loss(stop_at, [&](FileSystem& fs) {
      std::ostringstream out, err;
      UpdateLog log(out, err);
      (void)watch_trial(previous_executable_, executable_, {fs, log}, 5s);
    });
    // The next start of whatever is at the bundle's path, and whatever that start runs.
    const bool new_in_place = read_text(executable_).find("exit 1") != std::string::npos;
    StartDecision decision = start(new_in_place ? "1.2.0" : "1.0.9");
    for (int hops = 0; !decision.exec.empty() && hops < 3; ++hops) {
      if (decision.exec == watcher_command()) {
        const WatchOutcome outcome = watch();
        ASSERT_EQ(outcome.exec, std::vector<std::string>{executable_.string()});
      }
      const bool is_new = read_text(executable_).find("exit 1") != std::string::npos;
      decision = start(is_new ? "1.2.0" : "1.0.9");
    }
    EXPECT_TRUE(decision.exec.empty());
    EXPECT_EQ(snapshot(bundle_), old_bundle_);
    EXPECT_EQ(decision.declined_version, "1.2.0");
    EXPECT_FALSE(fs::exists(root_ / kPrevious));
    if (finished) break;
  }
}

TEST_F(UpdateTrialTest, APowerLossDuringTheProofEndsWithTheNewVersionAlone) {
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("power lost before change " + std::to_string(stop_at));
    TearDown();
    SetUp();
    const std::string new_program = read_text(executable_);
    put_on_trial();
    const bool finished = run_until_power_loss(stop_at, [&](FileSystem& fs) {
      std::ostringstream out, err;
      UpdateLog log(out, err);
      (void)prove_trial(executable_, "1.2.0", {fs, log});
    });
    // The new version starts again (watched, so counted) and proves itself again if it must.
    const StartDecision decision = start("1.2.0", /*supervised=*/true);
    if (decision.on_trial) {
      ASSERT_TRUE(prove_trial(executable_, "1.2.0", seams()).ok());
    }
    EXPECT_EQ(read_text(executable_), new_program);
    EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName}));
    if (finished) break;
  }
}

}  // namespace
}  // namespace velmora::updater
