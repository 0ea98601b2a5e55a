/*
 * Checks how the window's RememberedPlace is stored as a small JSON file under the user's config
 * folder. save_place writes x, y and width, and refuses values out of range. read_place gives an
 * error, no value for a missing file, or the place; load_place wraps it, writes one log line on an
 * error and gives no place then. config_home_from and place_file find the folder by the XDG base
 * directory rules. The range checks on reading only bound the numbers; whether the place lies on a
 * monitor is left to start_place.
 */
#include "desktop/saved_place.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/xdg_dirs.h"
#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SavedPlace, WhatIsSavedReadsBackTheSame) {
  TempDir dir;
  // The velmora-widget folder does not exist yet, so saving must create it.
  const fs::path path = dir.path() / "velmora-widget" / "window-place.json";
  for (const RememberedPlace place :
       {RememberedPlace{1550, 20, 350}, RememberedPlace{-370, -1060, 320},
        RememberedPlace{129.75, 7.5, 320.5}}) {
    ASSERT_TRUE(save_place(path, place).ok());
    const auto read = read_place(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_DOUBLE_EQ((*read)->x, place.x);
    EXPECT_DOUBLE_EQ((*read)->y, place.y);
    EXPECT_DOUBLE_EQ((*read)->width, place.width);
  }
  // Only the last save is left, with its keys in the order x, y, width and a closing newline.
  EXPECT_EQ(read_file(path), "{\"x\":129.75,\"y\":7.5,\"width\":320.5}\n");
}

TEST(SavedPlace, AMissingFileIsNoPlaceAndNoComplaint) {
  TempDir dir;
  const fs::path path = dir.path() / "velmora-widget" / "window-place.json";
  // A missing file is the normal first run: the read succeeds with no value, and load_place logs
  // nothing.
  const auto read = read_place(path);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  std::ostringstream log;
  EXPECT_FALSE(load_place(path, log).has_value());
  EXPECT_EQ(log.str(), "");
}

struct CorruptCase {
  std::string name;
  std::string contents;
  std::string problem;  // in the error text
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptPlace : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptPlace, IsReportedInOneLineAndIgnored) {
  TempDir dir;
  const fs::path path = dir.path() / "window-place.json";
  write_file(path, GetParam().contents);

  // The message names the file and, for each case, the kind of problem.
  const auto read = read_place(path);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find(path.string()), std::string::npos) << read.error().message;
  EXPECT_NE(read.error().message.find(GetParam().problem), std::string::npos)
      << read.error().message;

  std::ostringstream log;
  EXPECT_FALSE(load_place(path, log).has_value());
  const std::string line = log.str();
  // Exactly one line: the read error, then what is done instead.
  EXPECT_EQ(line, "[velmora-widget] " + read.error().message + "; using the default place\n");
  // The file is left for the user to look at; the next save replaces it.
  EXPECT_EQ(read_file(path), GetParam().contents);
}

// Anything that is not a JSON object gives the same message: empty text, plain words, cut-off
// JSON, an array or bytes that are not text. A number given as text, a missing key or a null value
// names the key concerned. x 2000001, x 1e308, y −1000001 and a zero or negative width are out of
// range. Valid JSON padded with 5000 spaces is refused for its size alone.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptPlace,
    testing::Values(
        CorruptCase{"empty", "", "is not a JSON object"},
        CorruptCase{"not_json", "x=10 y=20", "is not a JSON object"},
        CorruptCase{"cut_off", "{\"x\": 10, \"y\"", "is not a JSON object"},
        CorruptCase{"binary", std::string("\x00\xff\xfe{\x01", 5), "is not a JSON object"},
        CorruptCase{"an_array", "[1550, 20, 350]", "is not a JSON object"},
        CorruptCase{"number_as_text", R"({"x":"1550","y":20,"width":350})", "no number \"x\""},
        CorruptCase{"no_y", R"({"x":1550,"width":350})", "no number \"y\""},
        CorruptCase{"null_width", R"({"x":1550,"y":20,"width":null})", "no number \"width\""},
        CorruptCase{"far_away", R"({"x":2000001,"y":20,"width":350})", "out of range"},
        CorruptCase{"huge", R"({"x":1e308,"y":20,"width":350})", "out of range"},
        CorruptCase{"below_far_away", R"({"x":0,"y":-1000001,"width":350})", "out of range"},
        CorruptCase{"zero_width", R"({"x":0,"y":0,"width":0})", "out of range"},
        CorruptCase{"negative_width", R"({"x":0,"y":0,"width":-350})", "out of range"},
        CorruptCase{"too_large", "{\"x\":1,\"y\":2,\"width\":350}" + std::string(5000, ' '),
                    "is too large"}),
    [](const auto& info) { return info.param.name; });

TEST(SavedPlace, SomethingOtherThanAFileIsReportedWithoutHanging) {
  TempDir dir;
  const fs::path folder = dir.path() / "a-folder";
  fs::create_directories(folder);
  const fs::path fifo = dir.path() / "a-fifo";
  // A FIFO with no writer would block a plain open for reading, so its type must be found without
  // waiting on it. A folder is refused the same way.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << errno;
  for (const fs::path& path : {folder, fifo}) {
    const auto read = read_place(path);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_NE(read.error().message.find("is not a regular file"), std::string::npos)
        << read.error().message;
  }
}

TEST(SavedPlace, APlaceOffEveryMonitorIsReadButTheWindowOpensAtTheDefault) {
  TempDir dir;
  const fs::path path = dir.path() / "window-place.json";
  write_file(path, R"({"x":5000,"y":300,"width":350})");
  const std::vector<Monitor> monitors = {Monitor{{0, 0}, 1920, 1080, 1, false},
                                         Monitor{{1920, 0}, 1920, 1080, 1, true}};
  std::ostringstream log;
  const auto remembered = load_place(path, log);
  ASSERT_TRUE(remembered.has_value());
  // x 5000 is within the stored range, so load_place returns it. But it is off both monitors, so
  // start_place picks the primary's default, 3470, 20.
  const auto place = start_place(remembered, 350, 420, monitors);
  ASSERT_TRUE(place.has_value());
  EXPECT_DOUBLE_EQ(place->x, 3470);
  EXPECT_DOUBLE_EQ(place->y, 20);
}

TEST(SavedPlace, SavingAPlaceOutOfRangeIsRefusedAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir.path() / "window-place.json";
  ASSERT_TRUE(save_place(path, {100, 200, 350}).ok());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const RememberedPlace place :
       {RememberedPlace{nan, 0, 350}, RememberedPlace{0, 3e6, 350}, RememberedPlace{0, 0, 0}}) {
    EXPECT_FALSE(save_place(path, place).ok());
  }
  // The file still holds the first save, with whole numbers written with ".0".
  EXPECT_EQ(read_file(path), "{\"x\":100.0,\"y\":200.0,\"width\":350.0}\n");
}

TEST(SavedPlace, AFailedSaveKeepsThePlaceSavedBefore) {
  TempDir dir;
  const fs::path path = dir.path() / "window-place.json";
  ASSERT_TRUE(save_place(path, {100, 200, 350}).ok());
  // FileWriteCalls holds the system calls save_place uses; only fsync is replaced here, failing
  // with ENOSPC as it would on a full disk.
  FileWriteCalls calls = system_file_calls();
  calls.fsync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_FALSE(save_place(path, {900, 900, 320}, calls).ok());
  // The earlier place must still read back whole, so a failure at fsync leaves the file saved
  // before intact.
  const auto read = read_place(path);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_DOUBLE_EQ((*read)->x, 100);
  EXPECT_DOUBLE_EQ((*read)->width, 350);
}

struct ConfigHomeCase {
  std::string name;
  const char* xdg_config_home;
  const char* home;
  std::string expected;
};
void PrintTo(const ConfigHomeCase& c, std::ostream* os) { *os << c.name; }

class ConfigHome : public testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHome, FollowsTheBaseDirectoryRules) {
  const auto& c = GetParam();
  EXPECT_EQ(config_home_from(c.xdg_config_home, c.home).string(), c.expected);
}

// An absolute XDG_CONFIG_HOME is used as it is. An unset, empty or relative one falls back to
// HOME/.config, with any spaces in HOME kept.
INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigHome,
    testing::Values(ConfigHomeCase{"set", "/cfg", "/home/u", "/cfg"},
                    ConfigHomeCase{"unset", nullptr, "/home/u", "/home/u/.config"},
                    ConfigHomeCase{"empty", "", "/home/u", "/home/u/.config"},
                    ConfigHomeCase{"relative_is_ignored", "cfg", "/home/u", "/home/u/.config"},
                    ConfigHomeCase{"home_with_spaces", nullptr, "/home/a b", "/home/a b/.config"}),
    [](const auto& info) { return info.param.name; });

// With neither variable usable, the home folder comes from the current user's password database
// entry, the same entry this test reads with getpwuid.
TEST(ConfigHome, WithoutAUsableHomeTheUsersHomeFolderIsLookedUp) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const fs::path expected = fs::path(user->pw_dir) / ".config";
  EXPECT_EQ(config_home_from(nullptr, nullptr), expected);
  EXPECT_EQ(config_home_from("relative", "also-relative"), expected);
}

TEST(ConfigHome, ThePlaceFileFollowsTheEnvironment) {
  // place_file reads the real environment and adds velmora-widget/window-place.json to the config
  // home; once XDG_CONFIG_HOME is relative, HOME decides.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "/tmp/velmora-cfg", 1), 0);
  EXPECT_EQ(place_file(), fs::path("/tmp/velmora-cfg/velmora-widget/window-place.json"));
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "relative", 1), 0);
  ASSERT_EQ(::setenv("HOME", "/tmp/velmora-home", 1), 0);
  EXPECT_EQ(place_file(), fs::path("/tmp/velmora-home/.config/velmora-widget/window-place.json"));
}

}  // namespace
}  // namespace velmora::desktop
