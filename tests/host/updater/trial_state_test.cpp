// The record of an update on trial: what it writes reads back the same, anything else is
// refused (above all a staged folder that leads out of the bundle's folder, since it is
// removed by name), and the record file is read only when it is a small regular file.
#include "updater/trial_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "updater/file_system.h"

namespace velmora::updater {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void expect_same(const TrialRecord& actual, const TrialRecord& expected) {
  EXPECT_EQ(actual.step, expected.step);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.previous_version, expected.previous_version);
  EXPECT_EQ(actual.staged, expected.staged);
  EXPECT_EQ(actual.new_bundle.device, expected.new_bundle.device);
  EXPECT_EQ(actual.new_bundle.inode, expected.new_bundle.inode);
  EXPECT_EQ(actual.starts, expected.starts);
  EXPECT_EQ(actual.failure, expected.failure);
  EXPECT_EQ(actual.reported, expected.reported);
}

TrialRecord on_trial_record() {
  TrialRecord record;
  record.step = TrialStep::OnTrial;
  record.version = "1.2.0";
  record.previous_version = "1.0.9";
  record.staged = ".velmora-update-new-a1B2c3";
  record.new_bundle = {2049, 131077};
  record.starts = 1;
  return record;
}

class TrialStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-trial-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

// Every step, with every member set to something other than its default, comes back as it
// went in; the step names are what records already on disk hold, so they must not drift.
TEST_F(TrialStateTest, EveryStepReadsBackAsWritten) {
  struct Case {
    TrialStep step;
    const char* name;
    std::string staged;
    int starts;
    bool reported;
  };
  const Case cases[] = {
      {TrialStep::Swapping, "swapping", ".velmora-update-new-Xy7", 0, false},
      {TrialStep::OnTrial, "on_trial", ".velmora-update-new-Xy7", 2, false},
      {TrialStep::Proven, "proven", "", 3, false},
      {TrialStep::RollingBack, "rolling_back", ".velmora-update-new-Xy7", INT_MAX, false},
      {TrialStep::RolledBack, "rolled_back", "", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrialRecord record;
    record.step = c.step;
    record.version = "1.2.0-beta.1";
    record.previous_version = "1.0.9";
    record.staged = c.staged;
    record.new_bundle = {UINT64_MAX, (std::uint64_t{1} << 63) + 5};
    record.starts = c.starts;
    record.failure = "it crashed: \"signal 11\"\nline two\t\\ é ✓";
    record.reported = c.reported;

    EXPECT_EQ(to_string(c.step), c.name);
    const std::string text = to_json(record);
    EXPECT_EQ(nlohmann::json::parse(text).at("step"), c.name);
    const auto parsed = parse_trial_record(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message << "\n" << text;
    expect_same(*parsed, record);
  }
}

// A record typed by hand, members in another order: the file format itself, not merely
// whatever to_json happens to write.
TEST_F(TrialStateTest, ReadsARecordWrittenByHand) {
  const auto parsed = parse_trial_record(R"({
    "reported": true, "failure": "no first view", "starts": 3,
    "new_bundle": [64769, 9876543], "staged": "", "previous_version": "1.0.9",
    "version": "1.2.0", "step": "rolled_back"
  })");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->step, TrialStep::RolledBack);
  EXPECT_EQ(parsed->version, "1.2.0");
  EXPECT_EQ(parsed->previous_version, "1.0.9");
  EXPECT_EQ(parsed->staged, "");
  EXPECT_EQ(parsed->new_bundle, (FileIdentity{64769, 9876543}));
  EXPECT_EQ(parsed->starts, 3);
  EXPECT_EQ(parsed->failure, "no first view");
  EXPECT_TRUE(parsed->reported);
}

TEST_F(TrialStateTest, TextThatIsNoRecordObjectIsRefused) {
  const char* cases[] = {
      "",
      "   \n",
      "not json",
      "{",
      "{\"step\": \"on_trial\",}",
      "[]",
      "null",
      "42",
      "\"on_trial\"",
      // A whole record followed by more.
      "{} {}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_trial_record(text).ok());
  }
  const std::string record = to_json(on_trial_record());
  EXPECT_FALSE(parse_trial_record(record + "x").ok());
  EXPECT_FALSE(parse_trial_record(record.substr(0, record.size() / 2)).ok());
}

// Each case changes a good record as a JSON merge patch (null removes a member).
TEST_F(TrialStateTest, ARecordWithAWrongMemberIsRefused) {
  const auto good = nlohmann::json::parse(to_json(on_trial_record()));
  ASSERT_TRUE(parse_trial_record(good.dump()).ok());
  const char* cases[] = {
      // Members missing.
      R"({"step": null})",
      R"({"version": null})",
      R"({"previous_version": null})",
      R"({"staged": null})",
      R"({"failure": null})",
      R"({"new_bundle": null})",
      R"({"starts": null})",
      R"({"reported": null})",
      // Steps this program does not know.
      R"({"step": "tested"})",
      R"({"step": "OnTrial"})",
      R"({"step": ""})",
      R"({"step": 1})",
      // Text members of another type, and a record without its version.
      R"({"version": ""})",
      R"({"version": 120})",
      R"({"previous_version": ["1.0.9"]})",
      R"({"failure": false})",
      R"({"staged": 7})",
      // The bundle's identity: a pair of whole numbers, nothing else.
      R"({"new_bundle": [1]})",
      R"({"new_bundle": [1, 2, 3]})",
      R"({"new_bundle": [-1, 2]})",
      R"({"new_bundle": [1, -2]})",
      R"({"new_bundle": [1.5, 2]})",
      R"({"new_bundle": ["1", "2"]})",
      R"({"new_bundle": {"device": 1, "inode": 2}})",
      R"({"new_bundle": 12})",
      // The count of starts.
      R"({"starts": -1})",
      R"({"starts": 1.5})",
      R"({"starts": 1.0})",
      R"({"starts": 2147483648})",
      R"({"starts": 18446744073709551615})",
      R"({"starts": "1"})",
      R"({"starts": true})",
      // The flag.
      R"({"reported": 0})",
      R"({"reported": "false"})",
      // Staged folders that are not a plain name of the update's own beside the bundle.
      R"({"staged": "../x"})",
      R"({"staged": "a/b"})",
      R"({"staged": ".velmora-update-new-/../x"})",
      R"({"staged": ".velmora-update-new-a/b"})",
      R"({"staged": "/tmp/.velmora-update-new-a"})",
      R"({"staged": "velmora-update-new-a"})",
      R"({"staged": "Velmora Widget.app"})",
      R"({"staged": ".velmora-update-new-"})",
      R"({"staged": ".velmora-update-new-a\u0000b"})",
      // A swap is always from a staged folder.
      R"({"step": "swapping", "staged": ""})",
  };
  for (const char* patch : cases) {
    SCOPED_TRACE(patch);
    auto record = good;
    record.merge_patch(nlohmann::json::parse(patch));
    const auto parsed = parse_trial_record(record.dump());
    EXPECT_FALSE(parsed.ok()) << record.dump();
  }
}

// A newer version may add members; a record with them is still read. Members are read by
// name, not by where they stand.
TEST_F(TrialStateTest, ARecordWithMoreMembersIsRead) {
  auto record = nlohmann::ordered_json::parse(to_json(on_trial_record()));
  record["added_later"] = {{"nested", {1, 2, 3}}, {"flag", true}};
  nlohmann::ordered_json reordered = {{"added_first", nullptr}};
  for (auto it = record.rbegin(); it != record.rend(); ++it) reordered[it.key()] = it.value();
  const auto parsed = parse_trial_record(reordered.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  expect_same(*parsed, on_trial_record());
}

TEST_F(TrialStateTest, WritingLeavesOnlyTheRecordAndReplacesAnOldOne) {
  SystemFileSystem file_system;
  const fs::path file = dir_ / ".Velmora Widget.app.update-state";
  const TrialRecord first = on_trial_record();
  if (const auto ec = write_trial_record(file_system, file, first)) FAIL() << ec.message();
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{file.filename().string()}));
  auto read = read_trial_record(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  expect_same(**read, first);

  TrialRecord second = first;
  second.step = TrialStep::RolledBack;
  second.staged.clear();
  second.starts = 2;
  second.failure = "the new version did not show its first view";
  if (const auto ec = write_trial_record(file_system, file, second)) FAIL() << ec.message();
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{file.filename().string()}));
  EXPECT_EQ(read_text(file), to_json(second));
  read = read_trial_record(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  expect_same(**read, second);
}

TEST_F(TrialStateTest, NoRecordFileMeansNoUpdateUnderWay) {
  for (const fs::path& file : {dir_ / ".Velmora Widget.app.update-state",
                               dir_ / "no such folder" / ".Velmora Widget.app.update-state"}) {
    SCOPED_TRACE(file.string());
    const auto read = read_trial_record(file);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_FALSE(read->has_value());
  }
}

// Only a small regular file is read: a symlink could point the record anywhere, and a FIFO
// or a huge file would hold up the start of the widget.
TEST_F(TrialStateTest, ARecordThatIsNotASmallRegularFileIsAnError) {
  const std::string good = to_json(on_trial_record());
  write_text(dir_ / "elsewhere", good);
  fs::create_directory(dir_ / "a directory");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "a symlink");
  fs::create_symlink(dir_ / "nowhere", dir_ / "a dangling symlink");
  ASSERT_EQ(::mkfifo((dir_ / "a fifo").c_str(), 0600), 0);
  // Still one record to a JSON reader, only padded: the size alone refuses it.
  write_text(dir_ / "too large", good + std::string(70 * 1024, ' '));
  ASSERT_TRUE(parse_trial_record(read_text(dir_ / "too large")).ok());
  write_text(dir_ / "garbled", good.substr(0, good.size() - 3));
  write_text(dir_ / "empty", "");

  for (const char* name : {"a directory", "a symlink", "a dangling symlink", "a fifo", "too large",
                           "garbled", "empty"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    const auto read = read_trial_record(file);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message.find(file.string()), std::string::npos) << read.error().message;
  }
  // The same record in a plain file is read.
  const auto read = read_trial_record(dir_ / "elsewhere");
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  expect_same(**read, on_trial_record());
}

TEST_F(TrialStateTest, TheFilesBesideABundle) {
  const auto paths = TrialPaths::for_bundle("/x/Velmora Widget.app", "velmora_widget");
  EXPECT_EQ(paths.bundle, fs::path("/x/Velmora Widget.app"));
  EXPECT_EQ(paths.previous, fs::path("/x/.Velmora Widget.app.previous"));
  EXPECT_EQ(paths.record, fs::path("/x/.Velmora Widget.app.update-state"));
  EXPECT_EQ(paths.lock, fs::path("/x/.Velmora Widget.app.update-lock"));
  EXPECT_EQ(paths.executable, fs::path("/x/Velmora Widget.app/Contents/MacOS/velmora_widget"));
  EXPECT_EQ(paths.previous_executable(),
            fs::path("/x/.Velmora Widget.app.previous/Contents/MacOS/velmora_widget"));
}

}  // namespace
}  // namespace velmora::updater
