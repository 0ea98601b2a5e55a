/*
 * Builds each log line as one string (prefix, text, newline), sends it to the error stream when it
 * contains "failed", and writes it under the lock.
 */
#include "updater/update_log.h"

#include <iostream>
#include <string>

namespace velmora::updater {

void UpdateLog::line(std::string_view text) {
  std::string whole;
  whole.reserve(kUpdateLogPrefix.size() + text.size() + 1);
  whole.append(kUpdateLogPrefix).append(text).push_back('\n');
  std::ostream& stream = whole.find("failed") == std::string::npos ? out_ : err_;
  // Only the write and flush are under the lock, so lines from concurrent callers never
  // interleave.
  std::lock_guard lock(mutex_);
  stream << whole << std::flush;
}

UpdateLog& UpdateLog::standard() {
  static UpdateLog log(std::cout, std::cerr);
  return log;
}

}  // namespace velmora::updater
