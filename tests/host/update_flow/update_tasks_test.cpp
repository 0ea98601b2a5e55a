/*
 * Drives UpdateTasks through whole flows (quiet check, user check, install) with scripted updaters
 * and the FakeApp. Each flow is checked for its exact status reports, the prefixed log lines on
 * the out and err streams, the final cached status and whether a restart happened. Harness wires
 * UpdateTaskServices so that spawned tasks run inline, sleeps are recorded instead of taken, and
 * the clock is a variable that ScriptedUpdater advances between pieces. That fake clock lets the
 * progress and pace tables check rounding and how often unchanged downloading reports go out.
 * BlockingUpdater holds a download half way on a condition variable, so tests can send more
 * requests while an install is running.
 */
#include "update_flow/update_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fake_shell.h"

namespace velmora::update {

// Failures show reports as their JSON form.
void PrintTo(const UpdateStatusPayload& p, std::ostream* os) { *os << p.to_json().dump(); }

namespace {

using testing::FakeApp;

// The offered package location; it appears verbatim in the available log lines, so the expected
// lines are built from it.
constexpr const char* kUrl = "https://updates.example.test/velmora-widget_1.2.0.app.tar.gz";

// What the scripted updater does, step by step.
struct Script {
  // When set, the Harness factory fails with this text instead of building an updater, so check
  // never runs.
  std::optional<std::string> factory_error{};
  // When set, check fails with this text before any offer is considered.
  std::optional<std::string> check_error{};
  bool offer = true;    // a newer version 1.2.0 is offered
  std::string notes{};  // the offer's release notes
  // Byte counts handed to the chunk callback one at a time, in order; the clock moves on by gap
  // before each one.
  std::vector<std::size_t> chunks{};
  // Passed with every piece as the announced total; the tables treat both nullopt and 0 as an
  // unknown size, which makes the percentage null.
  std::optional<std::uint64_t> content_length{};
  bool finish = true;  // the whole package arrives (the finished callback runs)
  // Returned only after the pieces, the finished callback and the log line, so an install can fail
  // after it has already reported installing.
  std::optional<std::string> install_error{};
  // Throws after the pieces and before finished, so the exception escapes from
  // download_and_install itself.
  bool install_throws = false;
  // Time that passes before each piece arrives.
  std::chrono::milliseconds gap{0};
  // A line the installation writes to the log it was given, after the finished callback.
  std::optional<std::string> install_log_line{};
};

using Clock = std::chrono::steady_clock;

// Counts factory, check and install calls, so tests can see how often each ran, for example two
// factory calls after a failed install and its retry.
struct Calls {
  std::atomic<int> factory{0};
  std::atomic<int> checks{0};
  std::atomic<int> installs{0};
};

// Replays a Script. check offers version 1.2.0 at kUrl unless the script makes it fail or offer
// nothing, and download_and_install feeds the scripted pieces through the callbacks in a fixed
// order.
class ScriptedUpdater : public updater::Updater {
 public:
  // now may be null, and then pieces arrive without moving any clock; Harness passes its own clock
  // variable here.
  ScriptedUpdater(const Script& script, Calls& calls, updater::UpdateLog& log,
                  Clock::time_point* now = nullptr)
      : script_(script), calls_(calls), log_(log), now_(now) {}

  Result<std::optional<updater::UpdateRecord>> check() override {
    ++calls_.checks;
    if (script_.check_error) return make_error(*script_.check_error);
    // An empty optional is a successful check with nothing newer on offer, which is a different
    // case from an error.
    if (!script_.offer) return std::optional<updater::UpdateRecord>{};
    return std::optional<updater::UpdateRecord>{
        updater::UpdateRecord{"1.2.0", kUrl, "c2ln", script_.notes}};
  }

  Status download_and_install(const updater::UpdateRecord& record,
                              const updater::ChunkCallback& on_chunk,
                              const updater::FinishedCallback& on_finished) override {
    ++calls_.installs;
    EXPECT_EQ(record.version, "1.2.0");
    // The order matters for the tables: every piece, then a possible throw, then finished, then
    // the installer's log line, then the result. So a line written by a failing install arrives
    // after installing was already reported.
    for (std::size_t length : script_.chunks) {
      if (now_) *now_ += script_.gap;
      on_chunk(length, script_.content_length);
    }
    if (script_.install_throws) throw std::runtime_error("disk vanished");
    if (script_.finish) on_finished();
    // Written through the UpdateLog the tasks gave to the factory. In the table this line comes
    // out on out when the install succeeds and on err when it fails, with the usual prefix in both
    // cases.
    if (script_.install_log_line) log_.line(*script_.install_log_line);
    if (script_.install_error) return make_error(*script_.install_error);
    return Status::success();
  }

 private:
  // Held by value, so changing Harness::script later affects only updaters built afterwards; the
  // retry test relies on this.
  Script script_;
  Calls& calls_;
  updater::UpdateLog& log_;
  Clock::time_point* now_;
};

// Splits a stream into lines without their newlines, and also checks that the text ends on a
// newline, so a half-written last line fails the test.
std::vector<std::string> lines_of(const std::ostringstream& stream) {
  std::vector<std::string> lines;
  std::istringstream in(stream.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Every line, the last included, ends in a newline.
  EXPECT_TRUE(stream.str().empty() || stream.str().back() == '\n');
  return lines;
}

// Shorthand for a four-member payload without notes; version and progress default to null.
UpdateStatusPayload P(std::string status, std::string message,
                      std::optional<std::string> version = std::nullopt,
                      std::optional<std::uint8_t> progress = std::nullopt) {
  return {std::move(status), std::move(message), std::move(version), progress};
}

// Cached before each flow case. A case that expects nullopt therefore shows that the task emptied
// the cache, and a case that left it alone would show this value.
const UpdateStatusPayload kStale = P("available", "Update 1.1.0 is available.", "1.1.0");

// Runs tasks inline on the test's thread with a scripted updater.
struct Harness {
  FakeApp app;
  UpdateState state;
  std::ostringstream out;
  std::ostringstream err;
  Calls calls;
  // Every delay the tasks asked to sleep for; nothing actually waits.
  std::vector<std::chrono::milliseconds> sleeps;
  // The restart count seen when sleep was called, or -1 if it never was. The flow test expects 0,
  // which shows that the pause came before the relaunch.
  int restarts_before_sleep = -1;
  Script script;
  // The tasks' clock: it stands still unless a script lets time pass between pieces.
  Clock::time_point now{};
  // The factory builds a fresh ScriptedUpdater from the current script on each call and counts the
  // calls. spawn runs each task at once on the caller's thread, so every request has finished
  // before the test inspects the results.
  UpdateTasks tasks{UpdateTaskServices{
      .app = app,
      .state = state,
      .current_version = "1.0.9",
      .make_updater = [this](updater::UpdateLog& log) -> Result<std::unique_ptr<updater::Updater>> {
        ++calls.factory;
        if (script.factory_error) return make_error(*script.factory_error);
        return std::unique_ptr<updater::Updater>(
            std::make_unique<ScriptedUpdater>(script, calls, log, &now));
      },
      .out = out,
      .err = err,
      .sleep =
          [this](std::chrono::milliseconds delay) {
            sleeps.push_back(delay);
            restarts_before_sleep = app.restarts();
          },
      .spawn = [](std::function<void()> task) { task(); },
      .clock = [this] { return now; },
  }};

  // Rebuilds payloads from the emitted JSON so they can be compared with the expected values.
  // notes is not read here, and every event must be update-status.
  std::vector<UpdateStatusPayload> reports() const {
    std::vector<UpdateStatusPayload> result;
    for (const auto& emitted : app.emitted()) {
      EXPECT_EQ(emitted.event, "update-status");
      const auto& j = emitted.payload;
      UpdateStatusPayload p{j["status"], j["message"], std::nullopt, std::nullopt};
      if (!j["version"].is_null()) p.version = j["version"].get<std::string>();
      if (!j["progress"].is_null()) p.progress = j["progress"].get<std::uint8_t>();
      result.push_back(p);
    }
    return result;
  }
  // Reads UpdateState directly; nullopt means the cache was emptied.
  std::optional<UpdateStatusPayload> cached() const {
    auto got = state.get();
    EXPECT_TRUE(got.ok());
    return *got;
  }
};

// Selects the entry point a flow case calls: check_for_updates(true), check_for_updates(false) or
// install_update.
enum class Run { QuietCheck, UserCheck, Install };

// One row of the sequence table: the expected reports, the out and err lines (without newlines),
// the final cache and the restart count. restarts defaults to 0, so only rows for successful
// installs set it.
struct FlowCase {
  std::string name;
  Run run;
  Script script;
  std::vector<UpdateStatusPayload> reports;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::optional<UpdateStatusPayload> cached;
  int restarts = 0;
};

// Updater error texts are passed through unchanged; the expected messages and log lines add them
// after fixed prefixes.
const std::string kNoEndpoints = "Updater does not have any endpoints set.";
const std::string kRefused = "Could not fetch a valid release JSON from the remote";
const std::string kBadSignature =
    "The signature was created with a different key than the one provided";
const std::string kBroken = "error sending request for url";

// A user check opens with checking and Checking for updates...; an install opens with the same
// status but the message Preparing update...
const auto kChecking = P("checking", "Checking for updates...");
const auto kPreparing = P("checking", "Preparing update...");
const auto kAvailable = P("available", "Update 1.2.0 is available.", "1.2.0");
const auto kUpToDate = P("no_update", "Velmora Widget is up to date.");
// The first download report names the version and carries 0, unlike the later piece reports, which
// all use the plain message.
const auto kDownloadStart = P("downloading", "Downloading update 1.2.0...", "1.2.0", 0);
// installing carries no version and a progress of 100.
const auto kInstalling = P("installing", "Installing update...", std::nullopt, 100);
const auto kRestarting = P("restarting", "Relaunching...");
// Piece reports use a fixed message and version 1.2.0, with the given percentage, or null when the
// size is unknown.
UpdateStatusPayload downloading(std::optional<std::uint8_t> progress) {
  return P("downloading", "Downloading update...", "1.2.0", progress);
}

// The prefix every log line carries, including the lines the installer writes through its log.
const std::string kP = "[velmora-widget] updater ";
const std::string kAvailableLine =
    kP + "available current=1.0.9 remote=1.2.0 url=" + std::string(kUrl);
const std::string kInstallAvailableLine =
    kP + "install available current=1.0.9 remote=1.2.0 url=" + std::string(kUrl);

// Quiet checks report only an offer: when there is no update or something fails, the page gets
// nothing, the log gets a line on out or err, and the stale cache is emptied. User checks and
// installs report every outcome, and their failures are cached as error payloads.
std::vector<FlowCase> flow_cases() {
  // Worked example, the ten-piece install: each 100 of 1000 bytes moves the percentage by 10, so
  // all ten values are reported. A progress line is logged only once the value has grown by at
  // least 25 since the last logged one (30, 60, 90), and again at 100.
  return {
      {"QuietCheckNoUpdate",
       Run::QuietCheck,
       {.offer = false},
       {},
       {kP + "check started quiet=true current=1.0.9", kP + "no update current=1.0.9"},
       {},
       std::nullopt},
      {"QuietCheckNewerVersion",
       Run::QuietCheck,
       {},
       {kAvailable},
       {kP + "check started quiet=true current=1.0.9", kAvailableLine},
       {},
       kAvailable},
      {"QuietCheckInitFails",
       Run::QuietCheck,
       {.factory_error = kNoEndpoints},
       {},
       {kP + "check started quiet=true current=1.0.9"},
       {kP + "initialization failed quiet=true current=1.0.9: " + kNoEndpoints},
       std::nullopt},
      {"QuietCheckCheckFails",
       Run::QuietCheck,
       {.check_error = kRefused},
       {},
       {kP + "check started quiet=true current=1.0.9"},
       {kP + "check failed quiet=true current=1.0.9: " + kRefused},
       std::nullopt},
      {"UserCheckNoUpdate",
       Run::UserCheck,
       {.offer = false},
       {kChecking, kUpToDate},
       {kP + "check started quiet=false current=1.0.9", kP + "no update current=1.0.9"},
       {},
       kUpToDate},
      {"UserCheckNewerVersion",
       Run::UserCheck,
       {},
       {kChecking, kAvailable},
       {kP + "check started quiet=false current=1.0.9", kAvailableLine},
       {},
       kAvailable},
      {"UserCheckInitFails",
       Run::UserCheck,
       {.factory_error = kNoEndpoints},
       {kChecking, P("error", "Could not initialize updater: " + kNoEndpoints)},
       {kP + "check started quiet=false current=1.0.9"},
       {kP + "initialization failed quiet=false current=1.0.9: " + kNoEndpoints},
       P("error", "Could not initialize updater: " + kNoEndpoints)},
      {"UserCheckCheckFails",
       Run::UserCheck,
       {.check_error = kRefused},
       {kChecking, P("error", "Could not check for updates: " + kRefused)},
       {kP + "check started quiet=false current=1.0.9"},
       {kP + "check failed quiet=false current=1.0.9: " + kRefused},
       P("error", "Could not check for updates: " + kRefused)},
      {"InstallSuccessTenPiecesOfAThousandBytes",
       Run::Install,
       {.chunks = std::vector<std::size_t>(10, 100), .content_length = 1000},
       {kPreparing, kDownloadStart, downloading(10), downloading(20), downloading(30),
        downloading(40), downloading(50), downloading(60), downloading(70), downloading(80),
        downloading(90), downloading(100), kInstalling, kRestarting},
       {kP + "install requested current=1.0.9", kInstallAvailableLine,
        kP + "download progress remote=1.2.0 progress=30 downloaded=300 total=1000",
        kP + "download progress remote=1.2.0 progress=60 downloaded=600 total=1000",
        kP + "download progress remote=1.2.0 progress=90 downloaded=900 total=1000",
        kP + "download progress remote=1.2.0 progress=100 downloaded=1000 total=1000",
        kP + "download finished; installing", kP + "install complete; restarting"},
       {},
       kRestarting,
       1},
      {"InstallNoUpdate",
       Run::Install,
       {.offer = false},
       {kPreparing, kUpToDate},
       {kP + "install requested current=1.0.9",
        kP + "install requested but no update current=1.0.9"},
       {},
       kUpToDate},
      {"InstallInitFails",
       Run::Install,
       {.factory_error = kNoEndpoints},
       {kPreparing, P("error", "Could not initialize updater: " + kNoEndpoints)},
       {kP + "install requested current=1.0.9"},
       {kP + "install initialization failed current=1.0.9: " + kNoEndpoints},
       P("error", "Could not initialize updater: " + kNoEndpoints)},
      {"InstallCheckFails",
       Run::Install,
       {.check_error = kRefused},
       {kPreparing, P("error", "Could not check for updates: " + kRefused)},
       {kP + "install requested current=1.0.9"},
       {kP + "install check failed current=1.0.9: " + kRefused},
       P("error", "Could not check for updates: " + kRefused)},
      {"InstallDownloadRefused",
       Run::Install,
       {.finish = false, .install_error = kBroken},
       {kPreparing, kDownloadStart, P("error", "Could not install update: " + kBroken)},
       {kP + "install requested current=1.0.9", kInstallAvailableLine},
       {kP + "install failed current=1.0.9: " + kBroken},
       P("error", "Could not install update: " + kBroken)},
      {"InstallDownloadBrokenOff",
       Run::Install,
       {.chunks = {400}, .content_length = 1000, .finish = false, .install_error = kBroken},
       {kPreparing, kDownloadStart, downloading(40),
        P("error", "Could not install update: " + kBroken)},
       {kP + "install requested current=1.0.9", kInstallAvailableLine,
        kP + "download progress remote=1.2.0 progress=40 downloaded=400 total=1000"},
       {kP + "install failed current=1.0.9: " + kBroken},
       P("error", "Could not install update: " + kBroken)},
      {"InstallSignatureFails",
       Run::Install,
       {.chunks = {600, 400}, .content_length = 1000, .install_error = kBadSignature},
       {kPreparing, kDownloadStart, downloading(60), downloading(100), kInstalling,
        P("error", "Could not install update: " + kBadSignature)},
       {kP + "install requested current=1.0.9", kInstallAvailableLine,
        kP + "download progress remote=1.2.0 progress=60 downloaded=600 total=1000",
        kP + "download progress remote=1.2.0 progress=100 downloaded=1000 total=1000",
        kP + "download finished; installing"},
       {kP + "install failed current=1.0.9: " + kBadSignature},
       P("error", "Could not install update: " + kBadSignature)},
      {"InstallerLinesGoThroughTheSameLog",
       Run::Install,
       {.install_log_line = "app installation needs admin privileges"},
       {kPreparing, kDownloadStart, kInstalling, kRestarting},
       {kP + "install requested current=1.0.9", kInstallAvailableLine,
        kP + "download finished; installing", kP + "app installation needs admin privileges",
        kP + "install complete; restarting"},
       {},
       kRestarting,
       1},
      {"InstallerFailureLinesGoToTheErrorStream",
       Run::Install,
       {.install_error = "Failed to move the new app into place",
        .install_log_line = "elevated move failed; the previous app is kept at \"/a/b\""},
       {kPreparing, kDownloadStart, kInstalling,
        P("error", "Could not install update: Failed to move the new app into place")},
       {kP + "install requested current=1.0.9", kInstallAvailableLine,
        kP + "download finished; installing"},
       {kP + "elevated move failed; the previous app is kept at \"/a/b\"",
        kP + "install failed current=1.0.9: Failed to move the new app into place"},
       P("error", "Could not install update: Failed to move the new app into place")},
      {"InstallUpdaterThrows",
       Run::Install,
       {.chunks = {100}, .install_throws = true},
       {kPreparing, kDownloadStart, downloading(std::nullopt),
        P("error", "Could not install update: disk vanished")},
       {kP + "install requested current=1.0.9", kInstallAvailableLine},
       {kP + "install failed current=1.0.9: disk vanished"},
       P("error", "Could not install update: disk vanished")},
  };
}

// Lets gtest name a failing parameter by its case name instead of printing its bytes.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class UpdateFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(UpdateFlowTest, ReportsLogLinesAndCacheMatch) {
  const FlowCase& c = GetParam();
  Harness h;
  // Set before the request is made, because the factory reads script each time it builds an
  // updater.
  h.script = c.script;
  // A status left from an earlier check, so that emptying the cache shows.
  cache_update_status(h.state, kStale);

  switch (c.run) {
    case Run::QuietCheck:
      h.tasks.check_for_updates(true);
      break;
    case Run::UserCheck:
      h.tasks.check_for_updates(false);
      break;
    case Run::Install:
      h.tasks.install_update();
      break;
  }

  EXPECT_EQ(h.reports(), c.reports);
  EXPECT_EQ(lines_of(h.out), c.out);
  EXPECT_EQ(lines_of(h.err), c.err);
  EXPECT_EQ(h.cached(), c.cached);
  EXPECT_EQ(h.app.restarts(), c.restarts);
  if (c.restarts > 0) {
    // "restarting" goes out, then the pause, then the relaunch.
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(900)});
    // A restart count of 0 seen inside sleep shows that restart was not yet called when the 900 ms
    // pause began.
    EXPECT_EQ(h.restarts_before_sleep, 0);
  } else {
    EXPECT_TRUE(h.sleeps.empty());
  }
}

// Each instance is named after its row, so a failure names the flow it belongs to.
INSTANTIATE_TEST_SUITE_P(SequenceTable, UpdateFlowTest, ::testing::ValuesIn(flow_cases()),
                         [](const auto& info) { return info.param.name; });

// Downloads that all succeed, with the clock standing still; only the "downloading" reports
// and the progress lines differ.
struct ProgressCase {
  std::string name;
  std::vector<std::size_t> chunks;
  // Both nullopt and 0 make every piece report's percentage null.
  std::optional<std::uint64_t> content_length;
  // The reports sent after the first: one for every change of the percentage, and the
  // download's last report if it was held back.
  std::vector<std::optional<std::uint8_t>> progress;
  // The expected progress log lines, in order, between the available line and download finished.
  std::vector<std::string> progress_lines;
};

// Percentages are downloaded bytes times 100 over the total, rounded down and capped at 100. For
// example, in the rounding row 240/1000 gives 24 and is not logged; 250 gives 25, grown by 25, and
// is logged; 510 gives 51 and is not logged; 999 gives 99 and 1000 gives 100, and both are logged.
std::vector<ProgressCase> progress_cases() {
  // The shared start of every expected progress line in this table.
  const std::string line = kP + "download progress remote=1.2.0 ";
  return {
      // From 0 to unknown is a change; then the last piece's report, held, goes out at the end.
      {"UnknownSize", {100, 200, 300}, std::nullopt, {std::nullopt, std::nullopt}, {}},
      {"ZeroSizeIsUnknown", {100, 200}, 0, {std::nullopt, std::nullopt}, {}},
      {"MoreBytesThanAnnouncedStayAt100",
       {150, 100, 50},
       200,
       {75, 100, 100},
       {line + "progress=75 downloaded=150 total=200",
        line + "progress=100 downloaded=250 total=200",
        line + "progress=100 downloaded=300 total=200"}},
      {"RoundsDownAndLogsOnlyAfterGrowingBy25",
       {240, 10, 250, 10, 489, 1},
       1000,
       {24, 25, 50, 51, 99, 100},
       {line + "progress=25 downloaded=250 total=1000",
        line + "progress=50 downloaded=500 total=1000",
        line + "progress=99 downloaded=999 total=1000",
        line + "progress=100 downloaded=1000 total=1000"}},
      {"ThirdsRoundDown",
       {1, 1, 1},
       3,
       {33, 66, 100},
       {line + "progress=33 downloaded=1 total=3", line + "progress=66 downloaded=2 total=3",
        line + "progress=100 downloaded=3 total=3"}},
      // The empty piece leaves the percentage at 0: its report waits and the next change
      // replaces it.
      {"EmptyPieceWaitsForTheNextChange",
       {0, 500},
       1000,
       {50},
       {line + "progress=50 downloaded=500 total=1000"}},
      // Sizes whose byte count times 100 does not fit in 64 bits.
      {"HugeSizeWithoutOverflow",
       {std::size_t{1} << 62, std::size_t{1} << 62},
       std::uint64_t{1} << 63,
       {50, 100},
       {line + "progress=50 downloaded=4611686018427387904 total=9223372036854775808",
        line + "progress=100 downloaded=9223372036854775808 total=9223372036854775808"}},
  };
}

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class DownloadProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadProgressTest, ReportsEveryChangeAndLogsInSteps) {
  const ProgressCase& c = GetParam();
  Harness h;
  // The clock never moves in these cases, so no report is repeated because time passed; only
  // changes and the held last report appear.
  h.script = {.chunks = c.chunks, .content_length = c.content_length};
  h.tasks.install_update();

  // Each download opens with the preparing and 0 percent reports, and a successful one closes with
  // installing and restarting.
  std::vector<UpdateStatusPayload> expected_reports{kPreparing, kDownloadStart};
  for (auto p : c.progress) expected_reports.push_back(downloading(p));
  expected_reports.insert(expected_reports.end(), {kInstalling, kRestarting});
  EXPECT_EQ(h.reports(), expected_reports);

  std::vector<std::string> expected_out{kP + "install requested current=1.0.9",
                                        kInstallAvailableLine};
  expected_out.insert(expected_out.end(), c.progress_lines.begin(), c.progress_lines.end());
  expected_out.insert(expected_out.end(),
                      {kP + "download finished; installing", kP + "install complete; restarting"});
  EXPECT_EQ(lines_of(h.out), expected_out);
  EXPECT_TRUE(h.err.str().empty());
}

INSTANTIATE_TEST_SUITE_P(Pieces, DownloadProgressTest, ::testing::ValuesIn(progress_cases()),
                         [](const auto& info) { return info.param.name; });

// Downloads of many pieces with time passing between them: how many "downloading" reports
// reach the page, and when.
struct PaceCase {
  std::string name;
  std::size_t pieces;
  std::size_t piece_bytes;
  std::optional<std::uint64_t> content_length;
  std::chrono::milliseconds gap;  // between pieces
  bool finish = true;             // false: the download breaks off after the last piece
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class DownloadPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(DownloadPaceTest, UnchangedReportsAreSpacedOutAndTheLastOneAlwaysGoesOut) {
  using std::chrono::milliseconds;
  const PaceCase& c = GetParam();
  Harness h;
  // A broken-off download ends with kBroken and no finished callback, so the report after the
  // pieces is error, and restarting never comes.
  h.script = {.chunks = std::vector<std::size_t>(c.pieces, c.piece_bytes),
              .content_length = c.content_length,
              .finish = c.finish,
              .install_error = c.finish ? std::nullopt : std::optional<std::string>(kBroken),
              .gap = c.gap};
  // When each report left, on the tasks' clock.
  std::vector<Clock::time_point> sent_at;
  // on_emit runs before the report is recorded, so sent_at[i] is the tasks' clock at the moment
  // reports[i] went out.
  h.app.on_emit = [&](const nlohmann::ordered_json&) { sent_at.push_back(h.now); };
  h.tasks.install_update();

  const auto reports = h.reports();
  ASSERT_EQ(sent_at.size(), reports.size());
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0], kPreparing);
  EXPECT_EQ(reports[1], kDownloadStart);
  // The report right after the pieces: second to last when the download finished (installing, then
  // restarting), last when it broke off (error).
  const auto& after = reports[reports.size() - (c.finish ? 2 : 1)];
  EXPECT_EQ(after.status, c.finish ? "installing" : "error") << after.message;

  // The piece reports: [2, end), each with the percentage the pieces so far give.
  const std::size_t end = reports.size() - (c.finish ? 2 : 1);
  std::vector<std::optional<std::uint8_t>> progress;
  for (std::size_t i = 2; i < end; ++i) {
    EXPECT_EQ(reports[i].status, "downloading");
    EXPECT_EQ(reports[i].message, "Downloading update...");
    progress.push_back(reports[i].progress);
  }
  // A zero total counts as unknown here, the same as in the ZeroSizeIsUnknown rows.
  const bool known_size = c.content_length && *c.content_length != 0;
  // The expected final percentage is all bytes times 100 over the total, capped at 100, or null
  // for an unknown size; for example, the half-way row gives 50 x 10 x 100 / 1000 = 50.
  const auto last_percent = [&]() -> std::optional<std::uint8_t> {
    if (!known_size) return std::nullopt;
    return static_cast<std::uint8_t>(
        std::min<std::uint64_t>(100, c.pieces * c.piece_bytes * 100 / *c.content_length));
  }();
  // The download's last state always reaches the page, when the last piece has arrived.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), last_percent);
  // The clock moves by gap before every piece, so the last piece arrives at pieces x gap, and its
  // report must go out at exactly that time.
  const auto duration = c.gap * static_cast<int>(c.pieces);
  EXPECT_EQ(sent_at[end - 1], Clock::time_point{} + duration);

  // Every percentage the download passes through is sent exactly once when it first
  // appears; a repeat is sent only when the interval has passed since the previous report.
  std::optional<std::uint8_t> previous = 0;
  auto previous_at = sent_at[1];
  std::size_t repeats = 0;
  for (std::size_t i = 2; i < end; ++i) {
    // The final piece report is exempt from the interval check because it is the held last state,
    // which goes out whenever it arrives.
    const bool last = i + 1 == end;
    if (reports[i].progress == previous) {
      ++repeats;
      if (!last) {
        EXPECT_GE(sent_at[i] - previous_at, kDownloadReportInterval) << "report " << i;
      }
    } else if (previous && reports[i].progress) {
      EXPECT_GT(*reports[i].progress, *previous);
    }
    previous = reports[i].progress;
    previous_at = sent_at[i];
  }
  // At most about ten repeats a second, plus the held last one.
  EXPECT_LE(repeats, static_cast<std::size_t>(duration / kDownloadReportInterval) + 1);
  if (known_size) {
    // Every percentage reached after some whole number of pieces, capped at 100, must appear among
    // the reports, and no other value may. 0 is removed from both sets because the start report
    // carried it.
    std::set<std::optional<std::uint8_t>> distinct(progress.begin(), progress.end());
    std::set<std::optional<std::uint8_t>> expected;
    for (std::size_t k = 1; k <= c.pieces; ++k) {
      expected.insert(static_cast<std::uint8_t>(
          std::min<std::uint64_t>(100, k * c.piece_bytes * 100 / *c.content_length)));
    }
    expected.erase(std::uint8_t{0});  // 0 went out with the first report
    distinct.erase(std::uint8_t{0});
    EXPECT_EQ(distinct, expected);
  }
  // A slow download, or one whose size is unknown, still shows that it is alive: about ten
  // reports a second, never fewer than one per interval it lasted.
  if (duration >= kDownloadReportInterval && c.gap < kDownloadReportInterval && !known_size) {
    EXPECT_GE(progress.size(), static_cast<std::size_t>(duration / kDownloadReportInterval) - 1);
  }
}

// Worked example, PercentageStandingStillForSeconds: 3000 pieces of 10 bytes out of 1,000,000
// reach 30,000 bytes, only 3 percent, after 3000 ms. The percentage changes only every 1000
// pieces, so nearly all of its reports are spaced-out repeats.
std::vector<PaceCase> pace_cases() {
  using std::chrono::milliseconds;
  return {
      {"ThousandPiecesOfUnknownSizeOverOneSecond", 1000, 100, std::nullopt, milliseconds(1)},
      {"ThousandPiecesOfUnknownSizeAtOnce", 1000, 100, std::nullopt, milliseconds(0)},
      {"ThousandPiecesEveryPercentageOnce", 1000, 1, 1000, milliseconds(0)},
      {"ThousandPiecesEveryPercentageOnceOverOneSecond", 1000, 1, 1000, milliseconds(1)},
      {"PercentageStandingStillForSeconds", 3000, 10, 1'000'000, milliseconds(1)},
      {"SlowPiecesEachReported", 20, 100, std::nullopt, milliseconds(150)},
      {"ZeroSizeIsUnknown", 500, 10, 0, milliseconds(1)},
      {"BrokenOffStillSendsItsLastReport", 50, 100, std::nullopt, milliseconds(0), false},
      {"BrokenOffHalfWaySendsItsLastPercentage", 50, 10, 1000, milliseconds(0), false},
  };
}

INSTANTIATE_TEST_SUITE_P(Pace, DownloadPaceTest, ::testing::ValuesIn(pace_cases()),
                         [](const auto& info) { return info.param.name; });

// An updater whose download stops after its first piece until the test lets it go on.
class BlockingUpdater : public updater::Updater {
 public:
  // Shared by the test thread and the install thread. downloading tells the test the first piece
  // has gone out, and released lets the download finish; both are read under mutex, with changed
  // as the wakeup.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool downloading = false;
    bool released = false;
    std::atomic<int> installs{0};
  };
  explicit BlockingUpdater(Gate& gate) : gate_(gate) {}

  // Always offers 1.2.0, so every check and install has something to act on.
  Result<std::optional<updater::UpdateRecord>> check() override {
    return std::optional<updater::UpdateRecord>{updater::UpdateRecord{"1.2.0", kUrl, "c2ln"}};
  }
  Status download_and_install(const updater::UpdateRecord&, const updater::ChunkCallback& on_chunk,
                              const updater::FinishedCallback& on_finished) override {
    ++gate_.installs;
    // 500 of 1000 bytes makes the install's latest report downloading at 50 before the thread
    // blocks.
    on_chunk(500, 1000);
    std::unique_lock lock(gate_.mutex);
    gate_.downloading = true;
    gate_.changed.notify_all();
    // Waits with the mutex released until the test sets released; the remaining callbacks then run
    // without holding the gate's mutex.
    gate_.changed.wait(lock, [&] { return gate_.released; });
    lock.unlock();
    on_chunk(500, 1000);
    on_finished();
    return Status::success();
  }

 private:
  Gate& gate_;
};

// A version that was installed here and rolled back is not offered again by a quiet check,
// which leaves the panel (the rollback's message) as it is; the user's own check still offers
// it, and any other version is offered as usual.
TEST(ReleaseNotesTest, GoWithTheOfferAsAFifthMemberOnlyWhenThereAreNotes) {
  // The four-member start shared by every expected offer; each case appends either the closing
  // brace or a notes member.
  const std::string offer =
      R"({"status":"available","message":"Update 1.2.0 is available.","version":"1.2.0",)"
      R"("progress":null)";
  struct Case {
    std::string notes;
    std::string json;  // of the offer, sent and cached alike
  };
  // Empty and whitespace-only notes both leave the offer with four members; real notes are carried
  // verbatim, markup and newline included.
  const Case cases[] = {
      {"", offer + "}"},
      {" \n\t", offer + "}"},
      {"Fixes the clock.\n<b>Faster</b> start.",
       offer + R"(,"notes":"Fixes the clock.\n<b>Faster</b> start."})"},
  };
  for (const Case& c : cases) {
    // Quiet and user checks alike must end with the offer as their last report and cache the same
    // JSON.
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(c.json);
      Harness h;
      h.script.notes = c.notes;
      h.tasks.check_for_updates(quiet);
      const auto emitted = h.app.emitted();
      ASSERT_FALSE(emitted.empty());
      EXPECT_EQ(emitted.back().payload.dump(), c.json);
      auto cached = get_update_status(h.state);
      ASSERT_TRUE(cached.ok());
      EXPECT_EQ(cached->dump(), c.json);
    }
  }
  // The install's reports never carry them.
  Harness h;
  h.script.notes = "Fixes the clock.";
  h.script.chunks = {10};
  h.script.content_length = 10;
  h.tasks.install_update();
  ASSERT_FALSE(h.app.emitted().empty());
  for (const auto& emitted : h.app.emitted()) {
    EXPECT_FALSE(emitted.payload.contains("notes")) << emitted.payload.dump();
  }
}

// declined_version names a version that was rolled back here. A quiet check that is offered that
// same version sends nothing, keeps the cached rollback error and logs why. A user check still
// reports checking and available, and a different declined version does not stop the offer.
TEST(DeclinedVersionTest, QuietChecksDoNotOfferARolledBackVersion) {
  struct Case {
    const char* name;
    bool quiet;
    std::string declined;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"quiet check, the rolled-back version", true, "1.2.0", {}},
      {"the user's check, the rolled-back version", false, "1.2.0", {"checking", "available"}},
      {"quiet check, an older rolled-back version", true, "1.1.0", {"available"}},
  };
  const UpdateStatusPayload rollback = P(
      "error", "Could not install update: version 1.2.0 crashed at start; version 1.0.9 was kept.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    UpdateState state;
    std::ostringstream out, err;
    Calls calls;
    // Built directly instead of through Harness so that declined_version can be set; no sleep or
    // clock is given, and none of these runs installs anything.
    UpdateTasks tasks{UpdateTaskServices{
        .app = app,
        .state = state,
        .current_version = "1.0.9",
        .make_updater = [&](updater::UpdateLog& log) -> Result<std::unique_ptr<updater::Updater>> {
          // Script{} offers 1.2.0 with no pieces, and no clock pointer is passed.
          return std::unique_ptr<updater::Updater>(
              std::make_unique<ScriptedUpdater>(Script{}, calls, log));
        },
        .out = out,
        .err = err,
        .spawn = [](std::function<void()> task) { task(); },
        .declined_version = c.declined,
    }};
    // The rollback's message is cached first, so the test can see whether the quiet check leaves
    // it in place.
    cache_update_status(state, rollback);
    tasks.check_for_updates(c.quiet);
    std::vector<std::string> statuses;
    for (const auto& emitted : app.emitted()) statuses.push_back(emitted.payload["status"]);
    EXPECT_EQ(statuses, c.statuses);
    if (c.statuses.empty()) {
      EXPECT_EQ(*state.get(), rollback);
      EXPECT_EQ(lines_of(out).back(),
                "[velmora-widget] updater available current=1.0.9 remote=1.2.0 but it was "
                "rolled back here; a quiet check does not offer it again");
    }
    EXPECT_TRUE(err.str().empty());
  }
}

TEST(SecondInstallTest, JoinsTheRunningInstallInsteadOfStartingAnother) {
  FakeApp app;
  UpdateState state;
  std::ostringstream out, err;
  BlockingUpdater::Gate gate;
  std::atomic<int> factory_calls{0};
  std::vector<std::thread> threads;
  UpdateTasks tasks{UpdateTaskServices{
      .app = app,
      .state = state,
      .current_version = "1.0.9",
      .make_updater = [&](updater::UpdateLog&) -> Result<std::unique_ptr<updater::Updater>> {
        ++factory_calls;
        return std::unique_ptr<updater::Updater>(std::make_unique<BlockingUpdater>(gate));
      },
      .out = out,
      .err = err,
      .sleep = [](std::chrono::milliseconds) {},
      .spawn = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); },
  }};

  tasks.install_update();
  {
    std::unique_lock lock(gate.mutex);
    // Waits until the first install has sent its 50 percent piece and is blocked inside the
    // download.
    gate.changed.wait(lock, [&] { return gate.downloading; });
  }
  // The reports so far end with downloading at 50, from the blocked first piece.
  const std::size_t reports_before = app.emitted().size();

  // Requested again (a double click, or a check that re-enabled the button) while the first
  // install is half way through its download.
  tasks.install_update();
  tasks.install_update();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(factory_calls, 1);
  // Each joining request repeats the running install's latest report, so the page shows it.
  auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), reports_before + 2);
  // emitted[reports_before - 1] is the install's own last report before it blocked.
  const std::string latest = emitted[reports_before - 1].payload.dump();
  EXPECT_EQ(latest, downloading(50).to_json().dump());
  EXPECT_EQ(emitted[reports_before].payload.dump(), latest);
  EXPECT_EQ(emitted[reports_before + 1].payload.dump(), latest);

  {
    std::lock_guard lock(gate.mutex);
    // Set under the mutex so the waiting predicate sees it; the notify follows after the lock is
    // released.
    gate.released = true;
  }
  gate.changed.notify_all();
  // After the joins the install has finished, restarted once and used a single updater.
  for (auto& thread : threads) thread.join();
  threads.clear();

  EXPECT_EQ(gate.installs, 1);
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_NE(out.str().find(kP + "install already running; joining it current=1.0.9\n"),
            std::string::npos);
  EXPECT_TRUE(err.str().empty());

  // Once the relaunch has been asked for, the new bundle is in place: a late request still
  // joins rather than replacing it again.
  tasks.install_update();
  // A late request starts no thread and sends restarting again as the latest report.
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(app.emitted().back().payload.dump(), kRestarting.to_json().dump());
}

TEST(SecondInstallTest, FailedInstallLetsTheNextOneRun) {
  // Each way an install can end without restarting: factory error, no offer, check error, install
  // error and a throw. After each one, a working retry must build an updater again and restart
  // once.
  for (const Script& failing :
       {Script{.factory_error = kNoEndpoints}, Script{.offer = false},
        Script{.check_error = kRefused}, Script{.install_error = kBadSignature},
        Script{.chunks = {1}, .install_throws = true}}) {
    Harness h;
    h.script = failing;
    h.tasks.install_update();
    h.script = Script{};  // the retry finds a working server
    // The retry sees the new script because the factory copies script each time it builds an
    // updater.
    h.tasks.install_update();
    EXPECT_EQ(h.calls.factory, 2);
    EXPECT_EQ(h.app.restarts(), 1);
    EXPECT_EQ(h.cached(), kRestarting);
  }
}

// spawn throws the way thread creation can fail. install_update must then report one error whose
// message starts with Could not install update: and write one err line, and it must not stay
// marked as running, because the next request, with spawn working, reaches a restart.
TEST(SecondInstallTest, TaskThatCannotStartIsReportedAndReleased) {
  Harness h;
  bool fail_spawn = true;
  // A separate UpdateTasks that shares the harness app, state, streams and script, but uses its
  // own spawn.
  UpdateTasks tasks{UpdateTaskServices{
      .app = h.app,
      .state = h.state,
      .current_version = "1.0.9",
      .make_updater = [&](updater::UpdateLog& log) -> Result<std::unique_ptr<updater::Updater>> {
        return std::unique_ptr<updater::Updater>(
            std::make_unique<ScriptedUpdater>(h.script, h.calls, log));
      },
      .out = h.out,
      .err = h.err,
      .sleep = [](std::chrono::milliseconds) {},
      .spawn =
          [&](std::function<void()> task) {
            if (fail_spawn)
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            task();
          },
  }};
  tasks.install_update();
  ASSERT_EQ(h.reports().size(), 1u);
  EXPECT_EQ(h.reports()[0].status, "error");
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(h.reports()[0].message.rfind("Could not install update: ", 0), 0u);
  EXPECT_EQ(lines_of(h.err).size(), 1u);

  fail_spawn = false;
  tasks.install_update();
  EXPECT_EQ(h.app.restarts(), 1);
}

TEST(ConcurrentChecksTest, ChecksRunBesideARunningInstallAndLogLinesStayWhole) {
  FakeApp app;
  UpdateState state;
  std::ostringstream out, err;
  BlockingUpdater::Gate gate;
  std::vector<std::thread> threads;
  UpdateTasks tasks{UpdateTaskServices{
      .app = app,
      .state = state,
      .current_version = "1.0.9",
      .make_updater = [&](updater::UpdateLog&) -> Result<std::unique_ptr<updater::Updater>> {
        return std::unique_ptr<updater::Updater>(std::make_unique<BlockingUpdater>(gate));
      },
      .out = out,
      .err = err,
      .sleep = [](std::chrono::milliseconds) {},
      .spawn = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); },
  }};
  tasks.install_update();
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.downloading; });
  }
  // Eight checks, alternating quiet and user, are requested while the install is blocked; each
  // runs on its own thread.
  for (int i = 0; i < 8; ++i) tasks.check_for_updates(i % 2 == 0);
  // The checks are not held up by the install.
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  {
    // Released only after every check thread has joined; a check that waited for the install would
    // keep those joins from returning.
    std::lock_guard lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  // The install finishes after the release and restarts once.
  threads[0].join();

  std::size_t started = 0;
  for (const auto& line : lines_of(out)) {
    // Every line must start whole with the prefix; lines written at the same moment by different
    // threads must not be mixed into one another.
    EXPECT_EQ(line.rfind(kP, 0), 0u) << line;
    if (line.find("check started") != std::string::npos) ++started;
  }
  // Every check, quiet or not, logged its start while the install was still running.
  EXPECT_EQ(started, 8u);
  EXPECT_EQ(app.restarts(), 1);
}

}  // namespace
}  // namespace velmora::update
