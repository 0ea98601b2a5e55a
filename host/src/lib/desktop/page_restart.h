// When to load the page again after the web engine's page process ended unexpectedly
// (killed, crashed, out of memory): soon the first time, so the widget comes back within a
// second, and with a pause that doubles for a page that keeps ending, so a page that cannot
// live never turns into a tight loop of restarts. A page that then runs for a while counts as
// well again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

class PageRestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kMaxDelay{60'000};
  // A page that has run this long since it was last loaded again is well again.
  static constexpr std::chrono::milliseconds kStableAfter{60'000};

  // The page process ended at `now`: how long to wait before loading the page again.
  std::chrono::milliseconds on_page_ended(Clock::time_point now);

  // How many times in a row the page has ended, counting the last one.
  int streak() const { return streak_; }

 private:
  int streak_ = 0;
  std::optional<Clock::time_point> last_reload_;
};

// The one log line for an ended page process: why it ended ("crashed", "ran out of memory",
// ...), how often in a row and when the page is loaded again.
std::string page_ended_message(std::string_view reason, int streak,
                               std::chrono::milliseconds delay);

}  // namespace velmora::desktop
