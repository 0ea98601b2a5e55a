/*
 * Computes the doubling pause before a page whose process ended is loaded again, and formats the
 * log line that reports it.
 */
#include "desktop/page_restart.h"

namespace velmora::desktop {

std::chrono::milliseconds PageRestartPolicy::on_page_ended(Clock::time_point now) {
  // last_reload_ is when the previous reload was due; a page that lived kStableAfter past it
  // starts the streak over.
  if (last_reload_ && now - *last_reload_ >= kStableAfter) streak_ = 0;
  std::chrono::milliseconds delay = kFirstDelay;
  // 250 ms doubled once per earlier end in the streak: 250, 500, 1000 and so on. The loop stops at
  // the cap, so streak 8 reaches 64000, which is cut to 60000.
  for (int i = 0; i < streak_ && delay < kMaxDelay; ++i) delay *= 2;
  if (delay > kMaxDelay) delay = kMaxDelay;
  ++streak_;
  last_reload_ = now + delay;
  return delay;
}

std::string page_ended_message(std::string_view reason, int streak,
                               std::chrono::milliseconds delay) {
  // Formatted by hand: the GUI toolkit sets the user's locale, whose decimal mark may differ.
  const long long centis = (delay.count() + 5) / 10;
  const std::string hundredths = std::to_string(centis % 100);
  const std::string seconds =
      std::to_string(centis / 100) + "." + (hundredths.size() < 2 ? "0" : "") + hundredths;
  std::string line = "[velmora-widget] the page's web process ended (" + std::string(reason) + ")";
  if (streak > 1) line += ", " + std::to_string(streak) + " times in a row";
  line += "; loading the page again in " + seconds + " s\n";
  return line;
}

}  // namespace velmora::desktop
