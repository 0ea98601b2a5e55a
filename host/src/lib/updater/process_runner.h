// Runs child programs with an argument vector (never through a shell string), behind a
// virtual interface so tests can record or fake the elevated move and the new version's
// answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmora::updater {

// How a program run by run_captured ended, and what it wrote.
struct CapturedRun {
  enum class End { Exited, Signaled, TimedOut };
  End end = End::Exited;
  int code = 0;     // the exit status, or the signal's number
  std::string out;  // standard output, at most CaptureOptions::output_limit bytes
  std::string err;  // standard error, likewise
};

struct CaptureOptions {
  // The program (and anything it started in its process group) is killed once this has
  // passed.
  std::chrono::milliseconds time_limit{10'000};
  // Environment variables the program does not get.
  std::vector<std::string> unset_environment;
  std::size_t output_limit = 16 * 1024;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up in PATH) with the given arguments, waits for it and yields its
  // exit status; a child killed by a signal yields 128 + the signal number.
  virtual Result<int> run(const std::vector<std::string>& argv) = 0;
  // Runs argv[0] (a path) with standard input empty and its output read, for at most the
  // time limit. Fails only when the program cannot be started at all.
  virtual Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                           const CaptureOptions& options) = 0;
};

class SystemProcessRunner : public ProcessRunner {
 public:
  Result<int> run(const std::vector<std::string>& argv) override;
  Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                   const CaptureOptions& options) override;
};

// The environment of this process without the variables named in `unset`, as an
// execve-style list.
std::vector<std::string> environment_without(const std::vector<std::string>& unset);

// How a program's end is told in messages: "signal 11, Segmentation fault".
std::string signal_text(int signal_number);
// A time limit as messages give it: "30 seconds", or "700 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds limit);

// Replaces this process with `argv` (argv[0] a path), with the environment less the variables
// in `unset`. Returns only on failure.
Error replace_process(const std::vector<std::string>& argv, const std::vector<std::string>& unset);

}  // namespace velmora::updater
