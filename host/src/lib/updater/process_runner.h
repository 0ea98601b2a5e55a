// Runs child programs with an argument vector (never through a shell string), behind a
// virtual interface so tests can record or fake the elevated move.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace velmora::updater {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up in PATH) with the given arguments, waits for it and yields its
  // exit status; a child killed by a signal yields 128 + the signal number.
  virtual Result<int> run(const std::vector<std::string>& argv) = 0;
};

class SystemProcessRunner : public ProcessRunner {
 public:
  Result<int> run(const std::vector<std::string>& argv) override;
};

}  // namespace velmora::updater
