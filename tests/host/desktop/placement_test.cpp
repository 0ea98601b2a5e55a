/*
 * Checks the placement rules for the widget's card window. A Monitor gives a logical origin, but
 * its width and height are divided by the scale in bounds(). default_place puts a 350-wide card 20
 * px in from the top right of the primary monitor. is_reachable asks that the window's top band
 * lie on one monitor; start_place uses a remembered place while it is reachable and the default
 * otherwise. bring_back gives the default place for a window lying off the monitors and nothing
 * for one still on them, and keep_right_edge moves x so that a width change leaves the right edge
 * fixed.
 */
#include "desktop/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::desktop {
namespace {

// Stands for a coordinate, width or scale that is not a number; the cases expect such a value to
// be treated as unusable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Arguments follow the order of Monitor's fields: origin, width, height, scale, primary.
Monitor monitor(double x, double y, double width, double height, double scale, bool primary) {
  return Monitor{{x, y}, width, height, scale, primary};
}

struct DefaultCase {
  std::string name;
  std::vector<Monitor> monitors;
  std::optional<Point> expected;
};
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultPlace : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultPlace, TopRightOfThePrimaryFromItsOwnOrigin) {
  const auto& c = GetParam();
  // An empty result means the window keeps the place it was created at.
  const auto place = default_place(c.monitors);
  ASSERT_EQ(place.has_value(), c.expected.has_value());
  if (!place) return;
  EXPECT_DOUBLE_EQ(place->x, c.expected->x);
  EXPECT_DOUBLE_EQ(place->y, c.expected->y);
}

// x is the primary's origin x + width / scale − 370 and y is its origin y + 20. For example, 1920
// − 370 = 1550; 2880 / 2 − 370 = 1070; 960 + 1920 / 2 − 370 = 1550; 3000 / 1.5 − 370 = 1630.
// Likewise y comes out as 200 + 20 = 220 or −1080 + 20 = −1060. With no primary, or no monitor at
// all, there is no default.
INSTANTIATE_TEST_SUITE_P(
    Monitors, DefaultPlace,
    testing::Values(
        DefaultCase{"one_1920_at_scale_1", {monitor(0, 0, 1920, 1080, 1, true)}, Point{1550, 20}},
        DefaultCase{"one_2880_at_scale_2", {monitor(0, 0, 2880, 1800, 2, true)}, Point{1070, 20}},
        // A 3840-wide screen, the primary on the right half.
        DefaultCase{"primary_right_of_secondary",
                    {monitor(0, 0, 1920, 1080, 1, false), monitor(1920, 0, 1920, 1080, 1, true)},
                    Point{3470, 20}},
        // The same screen at scale 2: the origin is already logical, the width is not.
        DefaultCase{"primary_right_at_scale_2",
                    {monitor(0, 0, 1920, 1080, 2, false), monitor(960, 0, 1920, 1080, 2, true)},
                    Point{1550, 20}},
        DefaultCase{"primary_left_of_secondary",
                    {monitor(0, 0, 2560, 1440, 1, true), monitor(2560, 0, 1920, 1080, 1, false)},
                    Point{2190, 20}},
        DefaultCase{"primary_left_of_the_origin_and_lower",
                    {monitor(-1920, 200, 1920, 1080, 1, true), monitor(0, 0, 2560, 1440, 1, false)},
                    Point{-370, 220}},
        DefaultCase{"primary_above_the_origin",
                    {monitor(0, -1080, 1920, 1080, 1, true), monitor(0, 0, 1920, 1080, 1, false)},
                    Point{1550, -1060}},
        DefaultCase{"fractional_scale", {monitor(0, 0, 3000, 2000, 1.5, true)}, Point{1630, 20}},
        DefaultCase{"no_primary_keeps_the_created_place",
                    {monitor(0, 0, 1920, 1080, 1, false)},
                    std::nullopt},
        DefaultCase{"no_monitor", {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A card drawn larger with the desktop's text keeps the same gaps to the screen's edges, both
// where it opens and where it is brought back.
TEST(DefaultPlace, ALargerTextSizeReservesALargerCard) {
  const std::vector<Monitor> screen{monitor(0, 0, 1920, 1080, 1, true)};
  // The card is 350 × text scale wide. At scale 2 it is 700 wide, so x = 1920 − 700 − 20 = 1200.
  for (const auto& [text_scale, x] :
       std::vector<std::pair<double, double>>{{1, 1550}, {1.25, 1462}, {2, 1200}, {kNaN, 1550}}) {
    SCOPED_TRACE("text scale " + std::to_string(text_scale));
    // A NaN text scale makes the width NaN too, yet the expected place is the scale-1 one, 1550.
    const auto opened = start_place(std::nullopt, 350 * text_scale, 345, screen, text_scale);
    ASSERT_TRUE(opened);
    EXPECT_DOUBLE_EQ(opened->x, x);
    EXPECT_DOUBLE_EQ(opened->y, 20);
    // A window at x 5000 is off the screen, so bring_back must move it to the same x that
    // start_place chose.
    const auto brought = bring_back({5000, 20, 350 * text_scale, 20}, screen, text_scale);
    ASSERT_TRUE(brought);
    EXPECT_DOUBLE_EQ(brought->x, x);
  }
}

// A scale of zero, below zero, NaN or infinite leaves the width and height as given. The origin is
// never scaled, whatever the scale.
TEST(MonitorBounds, ANonsenseScaleCountsAsOne) {
  for (const double scale : {0.0, -2.0, kNaN, std::numeric_limits<double>::infinity()}) {
    const Rect area = monitor(10, 20, 1920, 1080, scale, true).bounds();
    EXPECT_DOUBLE_EQ(area.width, 1920) << scale;
    EXPECT_DOUBLE_EQ(area.height, 1080) << scale;
    EXPECT_DOUBLE_EQ(area.x, 10) << scale;
  }
}

// Two 1920 x 1080 monitors side by side, the primary on the right.
const std::vector<Monitor> kTwo = {monitor(0, 0, 1920, 1080, 1, false),
                                   monitor(1920, 0, 1920, 1080, 1, true)};

struct ReachCase {
  std::string name;
  Rect window;
  bool reachable;
};
void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class Reachable : public testing::TestWithParam<ReachCase> {};

TEST_P(Reachable, NeedsTheTopBandOnOneMonitor) {
  EXPECT_EQ(is_reachable(GetParam().window, kTwo), GetParam().reachable);
}

// From the cases, the top 50 px of the window, over at least 100 px of its width, must lie on one
// monitor. On the 3840-wide desktop, x 3740 leaves 100 px and 3741 leaves only 99. A band starting
// at y 1030 ends exactly at the bottom edge 1080, while one starting at 1031 passes it, and a top
// at −1 is above every monitor. A 40 × 40 window counts when it lies wholly inside a monitor, and
// a NaN x is never reachable.
INSTANTIATE_TEST_SUITE_P(
    Windows, Reachable,
    testing::Values(ReachCase{"inside_the_secondary", {100, 100, 350, 345}, true},
                    ReachCase{"inside_the_primary", {3470, 20, 350, 345}, true},
                    ReachCase{"across_the_seam", {1800, 100, 350, 345}, true},
                    ReachCase{"top_left_corner_exactly", {0, 0, 350, 345}, true},
                    ReachCase{"only_100_px_left_on_the_right_edge", {3740, 20, 350, 345}, true},
                    ReachCase{"only_99_px_left_on_the_right_edge", {3741, 20, 350, 345}, false},
                    ReachCase{"only_100_px_left_on_the_left_edge", {-250, 20, 350, 345}, true},
                    ReachCase{"only_99_px_left_on_the_left_edge", {-251, 20, 350, 345}, false},
                    ReachCase{"top_above_the_desktop", {100, -1, 350, 345}, false},
                    ReachCase{"band_reaches_the_bottom_edge", {100, 1030, 350, 345}, true},
                    ReachCase{"band_crosses_the_bottom_edge", {100, 1031, 350, 345}, false},
                    ReachCase{"below_every_monitor", {100, 2000, 350, 345}, false},
                    ReachCase{"far_left", {-5000, 100, 350, 345}, false},
                    ReachCase{"not_a_number", {kNaN, 100, 350, 345}, false},
                    ReachCase{"narrower_than_the_band_fully_inside", {3800, 20, 40, 40}, true}),
    [](const auto& info) { return info.param.name; });

TEST(Reachable, AMonitorBelowAnotherDoesNotHoldABandAcrossTheirSeam) {
  // The band must fit one monitor: half on each of two stacked monitors is not enough for
  // the rule, which keeps it simple to reason about and errs towards bringing the window back.
  const std::vector<Monitor> stacked = {monitor(0, 0, 1920, 1080, 1, true),
                                        monitor(0, 1080, 1920, 1080, 1, false)};
  // At y 1060 the band spans 1060 to 1110, across the seam at 1080, so neither monitor holds all
  // of it. Starting at 1080, it lies wholly on the lower monitor. With no monitors, nothing is
  // reachable.
  EXPECT_FALSE(is_reachable({100, 1060, 350, 345}, stacked));
  EXPECT_TRUE(is_reachable({100, 1080, 350, 345}, stacked));
  EXPECT_FALSE(is_reachable({100, 100, 350, 345}, {}));
}

struct StartCase {
  std::string name;
  std::optional<RememberedPlace> remembered;
  double width;
  std::optional<Point> expected;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartPlace : public testing::TestWithParam<StartCase> {};

TEST_P(StartPlace, RemembersWhereTheWindowWasLeftWhileItIsReachable) {
  const auto& c = GetParam();
  // c.width is the card's current width and 420 its height; the remembered width is the one it had
  // when the place was saved.
  const auto place = start_place(c.remembered, c.width, 420, kTwo);
  ASSERT_EQ(place.has_value(), c.expected.has_value());
  if (!place) return;
  EXPECT_DOUBLE_EQ(place->x, c.expected->x);
  EXPECT_DOUBLE_EQ(place->y, c.expected->y);
}

// A remembered place is first shifted to keep its right edge for the new width: 200 + 320 − 350 =
// 170, and 200 + 350 − 320 = 230. Places off both monitors fall back to the default 3470, 20. That
// covers x 5000, x −1500 left of the desktop, a place above the desktop, and a NaN x or width.
INSTANTIATE_TEST_SUITE_P(
    Places, StartPlace,
    testing::Values(
        StartCase{"nothing_remembered", std::nullopt, 350, Point{3470, 20}},
        StartCase{"on_the_secondary", RememberedPlace{200, 300, 350}, 350, Point{200, 300}},
        StartCase{"on_the_primary", RememberedPlace{2500, 600, 350}, 350, Point{2500, 600}},
        // Left in the concise view (320 wide), opened at the full width: the right edge is
        // kept, so the page's switch back to 320 puts it exactly where it was left.
        StartCase{"left_concise_opened_full", RememberedPlace{200, 300, 320}, 350, Point{170, 300}},
        StartCase{"left_full_opened_concise", RememberedPlace{200, 300, 350}, 320, Point{230, 300}},
        StartCase{"off_every_monitor", RememberedPlace{5000, 300, 350}, 350, Point{3470, 20}},
        StartCase{"above_the_desktop", RememberedPlace{200, -400, 350}, 350, Point{3470, 20}},
        StartCase{"on_a_monitor_gone_since", RememberedPlace{-1500, 100, 350}, 350,
                  Point{3470, 20}},
        StartCase{"not_a_number", RememberedPlace{kNaN, 100, 350}, 350, Point{3470, 20}},
        StartCase{"width_not_a_number", RememberedPlace{200, 100, kNaN}, 350, Point{3470, 20}}),
    [](const auto& info) { return info.param.name; });

TEST(StartPlace, WithoutAPrimaryAReachablePlaceStillCountsAndAnUnreachableOneKeepsTheWindow) {
  const std::vector<Monitor> no_primary = {monitor(0, 0, 1920, 1080, 1, false)};
  const auto kept = start_place(RememberedPlace{100, 100, 350}, 350, 420, no_primary);
  ASSERT_TRUE(kept.has_value());
  EXPECT_DOUBLE_EQ(kept->x, 100);
  // Without a primary there is no default to fall back on, so an unreachable place gives no result
  // and the window stays where it was created.
  EXPECT_FALSE(start_place(RememberedPlace{5000, 100, 350}, 350, 420, no_primary).has_value());
}

struct BringBackCase {
  std::string name;
  std::vector<Monitor> monitors;
  Rect window;
  std::optional<Point> expected;
};
void PrintTo(const BringBackCase& c, std::ostream* os) { *os << c.name; }

class BringBack : public testing::TestWithParam<BringBackCase> {};

TEST_P(BringBack, MovesAWindowLeftOffEveryMonitorToTheDefaultPlace) {
  const auto& c = GetParam();
  const auto place = bring_back(c.window, c.monitors);
  ASSERT_EQ(place.has_value(), c.expected.has_value());
  if (!place) return;
  EXPECT_DOUBLE_EQ(place->x, c.expected->x);
  EXPECT_DOUBLE_EQ(place->y, c.expected->y);
}

// Unplugging the right primary leaves x 3470 off the desktop, so the card goes to the remaining
// monitor's default, 1550. In the third case the remaining monitor is at 1920 with scale 2, so its
// logical width is 960 and x = 1920 + 960 − 370 = 2510. Without a primary, the first monitor in
// the list is used: −1920 + 1920 − 370 = −370.
INSTANTIATE_TEST_SUITE_P(
    MonitorRemoved, BringBack,
    testing::Values(
        // The primary (right) monitor was unplugged; the left one becomes primary.
        BringBackCase{"window_was_on_the_removed_right_monitor",
                      {monitor(0, 0, 1920, 1080, 1, true)},
                      {3470, 20, 350, 345},
                      Point{1550, 20}},
        BringBackCase{"window_stays_on_the_remaining_monitor",
                      {monitor(0, 0, 1920, 1080, 1, true)},
                      {200, 300, 350, 345},
                      std::nullopt},
        // The left monitor was unplugged, the desktop's origin did not move.
        BringBackCase{"window_was_on_the_removed_left_monitor",
                      {monitor(1920, 0, 1920, 1080, 2, true)},
                      {200, 300, 350, 345},
                      Point{2510, 20}},
        BringBackCase{"no_primary_goes_to_the_first_monitor",
                      {monitor(-1920, 0, 1920, 1080, 1, false), monitor(0, 0, 800, 600, 1, false)},
                      {3000, 20, 350, 345},
                      Point{-370, 20}},
        BringBackCase{"no_monitor_at_all", {}, {3000, 20, 350, 345}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct WidthCase {
  std::string name;
  Point before;
  double old_width;
  double new_width;
  Point expected;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class KeepRightEdge : public testing::TestWithParam<WidthCase> {};

TEST_P(KeepRightEdge, TheRightEdgeStaysWhereItWas) {
  const auto& c = GetParam();
  // x moves by old width − new width (1550 + 350 − 320 = 1580), and y is left as it was.
  const Point after = keep_right_edge(c.before, c.old_width, c.new_width);
  EXPECT_DOUBLE_EQ(after.x, c.expected.x);
  EXPECT_DOUBLE_EQ(after.y, c.expected.y);
  // The rule itself: the old and new right edges are equal. This is checked for every case,
  // including the fractional one, 100.25 + 350 − 320.5 = 129.75.
  EXPECT_DOUBLE_EQ(after.x + c.new_width, c.before.x + c.old_width);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, KeepRightEdge,
    testing::Values(WidthCase{"to_concise", {1550, 20}, 350, 320, {1580, 20}},
                    WidthCase{"back_to_full", {1580, 20}, 320, 350, {1550, 20}},
                    WidthCase{"unchanged", {1550, 20}, 350, 350, {1550, 20}},
                    WidthCase{"negative_origin", {-370, 220}, 350, 320, {-340, 220}},
                    WidthCase{"fractional", {100.25, 7}, 350, 320.5, {129.75, 7}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::desktop
