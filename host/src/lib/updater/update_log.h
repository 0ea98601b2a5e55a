// The update flow's log: one line per step, each beginning "[velmora-widget] updater ".
// Lines that report a failure (they contain "failed") go to the error stream, the others to
// the output stream. Every line is written whole under one lock, so lines from tasks that
// run at the same time never interleave, and nothing else written to the same stream in
// one piece lands inside one.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace velmora::updater {

inline constexpr std::string_view kUpdateLogPrefix = "[velmora-widget] updater ";

class UpdateLog {
 public:
  UpdateLog(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // Writes the prefix, `text` and a newline in one write, then flushes that stream.
  void line(std::string_view text);

  // The process's standard output and standard error.
  static UpdateLog& standard();

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace velmora::updater
