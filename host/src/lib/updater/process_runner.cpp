#include "updater/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace velmora::updater {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// A pipe whose ends close with it.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(0); }
  void close_write() { close_one(1); }

 private:
  void close_one(int which) {
    if (fds_[which] >= 0) ::close(fds_[which]);
    fds_[which] = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there without blocking, at most a bounded amount per call so that a program
// writing without pause cannot keep the caller past its time limit; false once the stream
// has ended.
bool drain(int fd, std::string& into, std::size_t limit) {
  char buffer[4096];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = limit > into.size() ? limit - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

}  // namespace

std::string signal_text(int signal_number) {
  const char* name = ::strsignal(signal_number);
  return "signal " + std::to_string(signal_number) +
         (name ? std::string(", ") + name : std::string());
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " ms";
}

std::vector<std::string> environment_without(const std::vector<std::string>& unset) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (std::find(unset.begin(), unset.end(), name) == unset.end()) result.emplace_back(variable);
  }
  return result;
}

Error replace_process(const std::vector<std::string>& argv, const std::vector<std::string>& unset) {
  if (argv.empty()) return make_error("No program to run");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_without(unset);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
  return make_error("cannot start " + argv[0] + ": " + errno_text(errno));
}

Result<int> SystemProcessRunner::run(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("No program to run");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return make_error("Could not run " + argv[0] + ": " + std::strerror(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return make_error("Could not wait for " + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return make_error(argv[0] + " ended abnormally");
}

Result<CapturedRun> SystemProcessRunner::run_captured(const std::vector<std::string>& argv,
                                                      const CaptureOptions& options) {
  if (argv.empty()) return make_error("No program to run");
  Pipe out;
  Pipe err;
  if (!out.ok() || !err.ok()) return make_error("Could not make a pipe: " + errno_text(errno));

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), 2);
  // A process group of its own, so that a program that hangs is killed with whatever it
  // started; default signal handling and no blocked signals, whatever this process has set.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_without(options.unset_environment);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, arg_pointers[0], actions.get(), attributes.get(),
                               arg_pointers.data(), env_pointers.data());
  if (rc != 0) return make_error(errno_text(rc));
  out.close_write();
  err.close_write();
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end(), F_SETFL, O_NONBLOCK);

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  bool out_open = true;
  bool err_open = true;
  bool ended = false;
  for (;;) {
    // Looked at without reaping it: until it is reaped, its process id (and so its group's)
    // cannot be given to another process, so the group can still be killed safely below.
    if (!ended) {
      siginfo_t info{};
      ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid;
    }
    // Once the program has ended, what it wrote is read to the end of what is there; a
    // process it left behind holding the pipes does not keep this waiting.
    if (ended) {
      if (out_open) drain(out.read_end(), run.out, options.output_limit);
      if (err_open) drain(err.read_end(), run.err, options.output_limit);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::array<pollfd, 2> fds{pollfd{out_open ? out.read_end() : -1, POLLIN, 0},
                              pollfd{err_open ? err.read_end() : -1, POLLIN, 0}};
    // Short waits: the end of the program is seen by waitid, not by the pipes.
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 20));
    if (!out_open && !err_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    if (out_open && fds[0].revents) out_open = drain(out.read_end(), run.out, options.output_limit);
    if (err_open && fds[1].revents) err_open = drain(err.read_end(), run.err, options.output_limit);
  }
  // Whatever is left of the program's process group goes now, the program too if it is
  // still running.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    run.end = CapturedRun::End::TimedOut;
  } else if (WIFEXITED(status)) {
    run.end = CapturedRun::End::Exited;
    run.code = WEXITSTATUS(status);
  } else {
    run.end = CapturedRun::End::Signaled;
    run.code = WTERMSIG(status);
  }
  return run;
}

}  // namespace velmora::updater
