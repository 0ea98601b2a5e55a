/*
 * Checks write_file_atomically against a real temporary folder. Each test writes through it and
 * then inspects the contents, the permission bits and the folder listing, so a leftover temporary
 * file or a file changed in place shows up. The overload that takes a FileWriteCalls lets a test
 * replace write, fsync or rename in a copy of system_file_calls(). That is how short writes,
 * EINTR, a full disk and failed sync or rename are produced. On failure the error is expected to
 * name the path and the errno text, and to leave the earlier file and folder exactly as they were.
 */
#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Masks with 07777 so only the permission, setuid, setgid and sticky bits remain and the result
// compares directly with the mode passed in; a failed stat is recorded as a test failure and
// yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(AtomicWrite, CreatesTheFileAndItsFoldersWithTheGivenPermissions) {
  TempDir dir;
  // Each mode gets its own top folder, named in decimal by to_string ("nested-420" for 0644,
  // "nested-384" for 0600), so the second pass must create its folders again rather than reuse the
  // first pass's.
  for (const mode_t mode : {mode_t{0644}, mode_t{0600}}) {
    const fs::path path = dir.path() / ("nested-" + std::to_string(mode)) / "deeper" / "f.json";
    ASSERT_TRUE(write_file_atomically(path, "{\"x\":1}\n", mode).ok());
    EXPECT_EQ(read_file(path), "{\"x\":1}\n");
    EXPECT_EQ(mode_of(path), mode);
    // Only "f.json" in the folder proves that no temporary file is left beside the target after a
    // successful write.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"f.json"});
  }
}

TEST(AtomicWrite, ReplacesTheFileByRenameSoAnOpenReaderKeepsTheOldContents) {
  TempDir dir;
  const fs::path path = dir.path() / "place.json";
  write_file(path, "old contents");
  // Opened before the replacement, so this descriptor stays bound to the file that held the old
  // contents.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(write_file_atomically(path, "new", 0644).ok());

  EXPECT_EQ(read_file(path), "new");
  char buffer[64] = {};
  // Reads at most 63 bytes so the zeroed buffer keeps a terminator; the 12 bytes of "old contents"
  // fit easily.
  const ssize_t got = ::read(reader, buffer, sizeof buffer - 1);
  ::close(reader);
  // An in-place rewrite would have truncated the file under the reader.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "old contents");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"place.json"});
}

TEST(AtomicWrite, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  // The link target lives in a different folder from the link, so a write that followed the link
  // would land outside "conf".
  const fs::path victim = dir.path() / "elsewhere" / "victim";
  write_file(victim, "untouched");
  const fs::path path = dir.path() / "conf" / "place.json";
  fs::create_directories(path.parent_path());
  fs::create_symlink(victim, path);

  ASSERT_TRUE(write_file_atomically(path, "mine", 0644).ok());

  EXPECT_EQ(read_file(victim), "untouched");
  // The link itself must be replaced by a regular file, not merely have its target rewritten.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), "mine");
}

TEST(AtomicWrite, GoesOnAfterShortAndInterruptedWrites) {
  TempDir dir;
  const fs::path path = dir.path() / "f";
  const std::string contents(10000, 'z');
  int calls_made = 0;
  FileWriteCalls calls = system_file_calls();
  // The second call fails with EINTR and every other call writes at most 7 bytes, so 10000 bytes
  // need 1429 successful calls (10000 / 7 rounded up) plus the interrupted one; more than 1000
  // calls shows the loop resumed after each partial write and retried after EINTR.
  calls.write = [&](int fd, const void* data, size_t length) -> ssize_t {
    ++calls_made;
    if (calls_made == 2) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, length < 7 ? length : 7);  // at most 7 bytes a call
  };
  ASSERT_TRUE(write_file_atomically(path, contents, 0644, calls).ok());
  EXPECT_EQ(read_file(path), contents);
  EXPECT_GT(calls_made, 1000);
}

// One failure scenario: a name shown by gtest, a setup that replaces one call in the
// FileWriteCalls, and text the error message must contain.
struct FailureCase {
  std::string name;
  // Makes one step fail; `path` is the file being replaced, whose contents the step may check.
  std::function<void(FileWriteCalls&, const fs::path& path, std::vector<std::string>& seen)> inject;
  std::string reason;  // in the error text
};
// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AtomicWriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AtomicWriteFailure, LeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "place.json";
  write_file(path, "{\"x\":1,\"y\":2,\"width\":350}\n");
  FileWriteCalls calls = system_file_calls();
  std::vector<std::string> seen;
  // The injected calls may append snapshots of the target to `seen`; the loop at the end checks
  // that every snapshot still holds the old contents.
  GetParam().inject(calls, path, seen);

  // 5000 bytes exceeds the 2500-byte cut-off of "disk_full_half_way", so that case fails only
  // after partial writes have already reached the temporary file.
  const Status status = write_file_atomically(path, std::string(5000, 'n'), 0644, calls);

  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find(path.string()), std::string::npos)
      << status.error().message;
  EXPECT_NE(status.error().message.find(GetParam().reason), std::string::npos)
      << status.error().message;
  EXPECT_EQ(read_file(path), "{\"x\":1,\"y\":2,\"width\":350}\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"place.json"});
  // While the new contents were being written, the file held the old ones.
  for (const auto& contents : seen) EXPECT_EQ(contents, "{\"x\":1,\"y\":2,\"width\":350}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicWriteFailure,
    testing::Values(
        FailureCase{"disk_full_at_once",
                    [](FileWriteCalls& calls, const fs::path&, std::vector<std::string>&) {
                      calls.write = [](int, const void*, size_t) -> ssize_t {
                        errno = ENOSPC;
                        return -1;
                      };
                    },
                    "No space left on device"},
        FailureCase{
            "disk_full_half_way",
            [](FileWriteCalls& calls, const fs::path& path, std::vector<std::string>& seen) {
              // The count sits behind a shared_ptr because the lambda's call operator is const;
              // writes of 1000, 1000 and 1000 bytes bring it to 3000, so the fourth call fails
              // with ENOSPC.
              auto written = std::make_shared<std::size_t>(0);
              calls.write = [written, path, &seen](int fd, const void* data,
                                                   size_t length) -> ssize_t {
                seen.push_back(read_file(path));
                if (*written >= 2500) {
                  errno = ENOSPC;
                  return -1;
                }
                const ssize_t n = ::write(fd, data, length < 1000 ? length : 1000);
                if (n > 0) *written += static_cast<std::size_t>(n);
                return n;
              };
            },
            "No space left on device"},
        FailureCase{"write_makes_no_progress",
                    [](FileWriteCalls& calls, const fs::path&, std::vector<std::string>&) {
                      // A write that returns 0 without setting errno; the case expects
                      // "Input/output error", so a call that makes no progress must end the write
                      // instead of looping.
                      calls.write = [](int, const void*, size_t) -> ssize_t { return 0; };
                    },
                    "Input/output error"},
        FailureCase{
            "sync_fails",
            [](FileWriteCalls& calls, const fs::path& path, std::vector<std::string>& seen) {
              // The "sync: " prefix in the expected text separates a failed fsync from a failed
              // write.
              calls.fsync = [path, &seen](int) {
                seen.push_back(read_file(path));
                errno = EIO;
                return -1;
              };
            },
            "sync: Input/output error"},
        FailureCase{
            "rename_fails",
            [](FileWriteCalls& calls, const fs::path& path, std::vector<std::string>& seen) {
              // Even after every byte is written and synced, a failed rename must leave only
              // "place.json" in the folder.
              calls.rename = [path, &seen](const char*, const char*) {
                seen.push_back(read_file(path));
                errno = EXDEV;
                return -1;
              };
            },
            "rename: Invalid cross-device link"}),
    [](const auto& info) { return info.param.name; });

TEST(AtomicWrite, AFileWhereTheFolderShouldBeIsAClearError) {
  TempDir dir;
  // A regular file stands where a parent folder must be created; the error must say "cannot create
  // its folder" and that file must survive unchanged.
  write_file(dir.path() / "velmora-widget", "not a folder");
  const fs::path path = dir.path() / "velmora-widget" / "place.json";
  const Status status = write_file_atomically(path, "x", 0644);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("cannot create its folder"), std::string::npos)
      << status.error().message;
  EXPECT_EQ(read_file(dir.path() / "velmora-widget"), "not a folder");
}

}  // namespace
}  // namespace velmora::desktop
