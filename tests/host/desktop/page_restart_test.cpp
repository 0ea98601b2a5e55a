/*
 * Checks PageRestartPolicy, which gives the pause to wait before reloading the page each time its
 * web process ends, and page_ended_message, which turns one ending into one log line. A single
 * policy is fed a run of end times, each an offset from a zero time point. The streak of quick
 * endings it keeps therefore carries over from one call to the next.
 */
#include "desktop/page_restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::desktop {
namespace {

using std::chrono::milliseconds;
using Clock = PageRestartPolicy::Clock;

// The two lists pair up by index: the nth end gives the nth pause.
struct EndingCase {
  std::string name;
  std::vector<milliseconds> ends;      // when the page ended, from the start
  std::vector<milliseconds> expected;  // the pause before each reload
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class PageRestart : public testing::TestWithParam<EndingCase> {};

TEST_P(PageRestart, PausesGrowForAPageThatKeepsEnding) {
  PageRestartPolicy policy;
  const Clock::time_point start{};
  std::vector<milliseconds> delays;
  for (const auto end : GetParam().ends) delays.push_back(policy.on_page_ended(start + end));
  EXPECT_EQ(delays, GetParam().expected);
}

// In the repeated case, each end comes exactly when the previous pause runs out (250 = 0 + 250,
// 750 = 250 + 500), so the page never runs. The pause doubles until the next step, 64 s, would
// pass the 60 s cap. In the last two cases the reload happens at 1'500. An end at 62'000 means
// 60.5 s of running, which resets the pause to 250 ms. An end at 61'499 means 59.999 s, so the
// streak goes on and the pause doubles to 1 s.
INSTANTIATE_TEST_SUITE_P(
    Endings, PageRestart,
    testing::Values(
        EndingCase{"once", {milliseconds(5'000)}, {milliseconds(250)}},
        // Each time the reloaded page ends at once: 0.25 s, 0.5 s, 1 s, ... up to a minute.
        EndingCase{"ending_at_once_again_and_again",
                   {milliseconds(0), milliseconds(250), milliseconds(750), milliseconds(1'750),
                    milliseconds(3'750), milliseconds(7'750), milliseconds(15'750),
                    milliseconds(31'750), milliseconds(63'750), milliseconds(127'750),
                    milliseconds(187'750), milliseconds(247'750)},
                   {milliseconds(250), milliseconds(500), milliseconds(1'000), milliseconds(2'000),
                    milliseconds(4'000), milliseconds(8'000), milliseconds(16'000),
                    milliseconds(32'000), milliseconds(60'000), milliseconds(60'000),
                    milliseconds(60'000), milliseconds(60'000)}},
        // A page that ran for a minute after being loaded again is well again.
        EndingCase{"well_again_after_a_minute",
                   {milliseconds(0), milliseconds(1'000), milliseconds(62'000)},
                   {milliseconds(250), milliseconds(500), milliseconds(250)}},
        EndingCase{"not_yet_well_just_short_of_a_minute",
                   {milliseconds(0), milliseconds(1'000), milliseconds(61'499)},
                   {milliseconds(250), milliseconds(500), milliseconds(1'000)}}),
    [](const auto& info) { return info.param.name; });

TEST(PageRestart, NeverAPauseOfZeroNorLongerThanAMinute) {
  PageRestartPolicy policy;
  Clock::time_point now{};
  // Each end comes the moment the last pause is over, so the streak never breaks. Without the cap,
  // 200 doublings of 250 ms would overflow any integer type.
  for (int i = 0; i < 200; ++i) {  // far past any doubling that could overflow
    const auto delay = policy.on_page_ended(now);
    ASSERT_GE(delay, PageRestartPolicy::kFirstDelay);
    ASSERT_LE(delay, PageRestartPolicy::kMaxDelay);
    now += delay;
  }
  // streak counts the endings in a row, all 200 here.
  EXPECT_EQ(policy.streak(), 200);
}

// A count of one leaves out "times in a row". The pause is shown in seconds with two decimals, so
// 1'005 ms appears as 1.01.
TEST(PageRestart, OneLogLineSaysWhatHappenedAndWhatComesNext) {
  EXPECT_EQ(page_ended_message("crashed", 1, milliseconds(250)),
            "[velmora-widget] the page's web process ended (crashed); loading the page again in "
            "0.25 s\n");
  EXPECT_EQ(page_ended_message("was ended", 7, milliseconds(60'000)),
            "[velmora-widget] the page's web process ended (was ended), 7 times in a row; loading "
            "the page again in 60.00 s\n");
  EXPECT_EQ(page_ended_message("ran out of memory", 3, milliseconds(1'005)),
            "[velmora-widget] the page's web process ended (ran out of memory), 3 times in a row; "
            "loading the page again in 1.01 s\n");
}

}  // namespace
}  // namespace velmora::desktop
