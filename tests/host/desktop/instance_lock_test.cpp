#include "desktop/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// What another process finds: 0 when it got the lock, 1 when it is held, 2 on an error.
int try_in_another_process(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = InstanceLock::try_acquire(path);
    ::_exit(!lock.ok() ? 2 : (lock->has_value() ? 0 : 1));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceItIsGone) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "run" / "velmora-widget" / "instance.lock";
  EXPECT_EQ(try_in_another_process(path), 0);
  {
    auto first = InstanceLock::try_acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(try_in_another_process(path), 1);
    // A lock moved to another owner is still held.
    InstanceLock moved = std::move(**first);
    first->reset();
    EXPECT_EQ(try_in_another_process(path), 1);
  }
  EXPECT_EQ(try_in_another_process(path), 0);
}

TEST(InstanceLock, AProgramStartedFromTheHolderDoesNotKeepIt) {
  // The relaunch after an update replaces the process with exec; the lock must not pass to
  // the new program, nor to any helper process the holder starts.
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "instance.lock";
  auto lock = InstanceLock::try_acquire(path);
  ASSERT_TRUE(lock.ok() && lock->has_value());
  // The pipe's write end closes on exec, so the read below returns once the helper runs the
  // new program (until then it still has the holder's descriptors).
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::execl("/bin/sleep", "sleep", "3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte;
  EXPECT_EQ(::read(exec_seen[0], &byte, 1), 0);
  ::close(exec_seen[0]);
  lock->reset();
  EXPECT_EQ(try_in_another_process(path), 0);
  ::kill(helper, SIGTERM);
  ::waitpid(helper, nullptr, 0);
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsAnError) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "a-folder");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "a-link");
  for (const fs::path& path : {dir.path() / "a-folder", dir.path() / "a-link"}) {
    const auto lock = InstanceLock::try_acquire(path);
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_NE(lock.error().message.find(path.string()), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(InstanceLock, LivesInTheRuntimeFolder) {
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1), 0);
  EXPECT_EQ(instance_lock_file(), fs::path("/run/user/1234/velmora-widget/instance.lock"));
  ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "/home/u/.config", 1), 0);
  EXPECT_EQ(instance_lock_file(), fs::path("/home/u/.config/velmora-widget/instance.lock"));
}

}  // namespace
}  // namespace velmora::desktop
