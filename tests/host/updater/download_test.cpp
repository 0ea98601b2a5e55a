// Downloading the package against a real HTTPS server on loopback, and whole updates with
// packages signed by the real minisign tool.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/minisign_tool.h"
#include "updater/updater.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::MinisignTool;
using test::test_tls;

const Platform kMac{"darwin", "aarch64", "app"};

// Like a JSON handler but with an octet-stream body, which is the form a package download takes.
HttpsServer::Handler bytes(std::string body, int status = 200) {
  return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/octet-stream");
  };
}

// A byte view over the string's own storage, valid only while that string lives. Used to hand the
// package bytes to the minisign signer.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Records what the download callbacks saw. For each piece it keeps the length and the size
// announced with it. It counts finished calls and flags any piece that arrives after a finished
// call, so tests can check the ordering between the two callbacks.
struct Observed {
  std::vector<std::size_t> lengths;
  std::vector<std::optional<std::uint64_t>> sizes;
  int finished = 0;
  bool chunk_after_finish = false;

  std::size_t total() const {
    std::size_t n = 0;
    for (auto l : lengths) n += l;
    return n;
  }
};

// Each test gets its own directory, named from the run's random seed and the test name, so
// parallel runs do not collide. Leftovers from an earlier run are removed first. Each test starts
// with an X.app bundle whose executable holds "old", which installed() checks against.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    dir_ =
        fs::temp_directory_path() /
        ("velmora-download-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "X.app/Contents/MacOS");
    std::ofstream(executable()) << "old";
  }
  ~DownloadTest() override { fs::remove_all(dir_); }

  fs::path executable() const { return dir_ / "X.app/Contents/MacOS/velmora_widget"; }

  // Builds an updater trusting keys_'s public key, with the given limits, and installs an offer of
  // 1.2.0 from the given path. The chunk callback appends to seen and sets chunk_after_finish if
  // finished has already been called. With the default signature the tests expect the install to
  // be refused after the download completes.
  Status download(const std::string& path, Observed& seen, RequestLimits limits = {},
                  const std::string& signature = "bm90IGEgc2lnbmF0dXJl") {
    UpdaterConfig config;
    config.endpoints = {server_.url("/latest.json")};
    config.pubkey = keys_.public_key_base64();
    config.ca_pem = test_tls().ca_pem;
    config.limits = limits;
    auto updater = make_updater(config, UpdaterEnvironment{"1.0.9", executable(), kMac});
    if (!updater) return updater.error();
    return (*updater)->download_and_install(
        UpdateRecord{"1.2.0", server_.url(path), signature},
        [&seen](std::size_t length, std::optional<std::uint64_t> size) {
          if (seen.finished) seen.chunk_after_finish = true;
          seen.lengths.push_back(length);
          seen.sizes.push_back(size);
        },
        [&seen] { ++seen.finished; });
  }

  std::string installed() const {
    std::ifstream in(executable());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Everything beside the installed bundle: what an update may leave behind.
  std::set<std::string> beside_the_bundle() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // Package files that fell back to the system's temp directory (other suites running at
  // the same time leave their own temporary directories there, under other names).
  static std::set<std::string> package_files_in_temp() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".velmora-update-package-")) names.insert(name);
    }
    return names;
  }

  // dir_ holds the bundle under test. keys_ is the minisign key pair whose public key every
  // download() configures and whose signatures are the ones accepted.
  fs::path dir_;
  HttpsServer server_;
  MinisignTool keys_;
};

// Any status other than success refuses the download, 304 included. The message quotes the status
// with its reason phrase; 599 has no phrase, so only the number appears. The 100000-byte body is
// never passed to the chunk callback, finished is never called, and the bundle stays "old".
TEST_F(DownloadTest, RefusedRequestsGiveTheStatusText) {
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {403, "`Download request failed with status: 403 Forbidden`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {503, "`Download request failed with status: 503 Service Unavailable`"},
      {304, "`Download request failed with status: 304 Not Modified`"},
      {599, "`Download request failed with status: 599`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.on_get("/package.tar.gz", bytes(std::string(100000, 'x'), c.status));
    Observed seen;
    const Status status = download("/package.tar.gz", seen);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.error);
    EXPECT_TRUE(seen.lengths.empty()) << "the body of a refused request was read";
    EXPECT_EQ(seen.finished, 0);
  }
  EXPECT_EQ(installed(), "old");
}

TEST_F(DownloadTest, PiecesAreReportedWithTheAnnouncedSize) {
  // The package is received in full and reported, then the signature check refuses it.
  struct Case {
    std::string name;
    HttpsServer::Handler handler;
    std::size_t received;                    // bytes reported through the chunk callback
    std::optional<std::uint64_t> announced;  // size passed with every piece
  };
  // Every case here is refused at the signature check, after the full body has been reported and
  // finished has been called exactly once.
  const std::string body(300000, 'p');
  const Case cases[] = {
      {"Content-Length", bytes(body), body.size(), body.size()},
      {"no Content-Length (chunked)", HttpsServer::chunked(body, 7000), body.size(), std::nullopt},
      // More bytes than announced: only the announced ones are taken as the body.
      {"more bytes than announced", HttpsServer::overlong(body, 1000), 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_get("/package.tar.gz", c.handler);
    Observed seen;
    const Status status = download("/package.tar.gz", seen);
    ASSERT_FALSE(status);  // not a signed package
    EXPECT_EQ(seen.total(), c.received);
    EXPECT_GT(seen.lengths.size(), 0u);
    for (const auto& size : seen.sizes) EXPECT_EQ(size, c.announced);
    for (const auto length : seen.lengths) EXPECT_GT(length, 0u);
    EXPECT_EQ(seen.finished, 1);
    EXPECT_FALSE(seen.chunk_after_finish);
  }
  // An empty body with Content-Length 0: no piece, finished once.
  server_.on_get("/empty", bytes(""));
  Observed seen;
  EXPECT_FALSE(download("/empty", seen));
  EXPECT_TRUE(seen.lengths.empty());
  EXPECT_EQ(seen.finished, 1);

  // The last request made is a package download, which asks for octet-stream rather than JSON.
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().accept, "application/octet-stream");
  EXPECT_EQ(requests.back().user_agent, "velmora-updater/1.0");
  EXPECT_EQ(installed(), "old");
}

// Each case fails during the transfer. The finished callback is never called, no more than
// min(limit, 200000) bytes are reported, and the partly written package leaves nothing beside the
// bundle.
TEST_F(DownloadTest, BrokenTransfersEndBeforeTheFinishedCallback) {
  struct Case {
    std::string name;
    HttpsServer::Handler handler;
    std::string error_part;
    // 512 << 20 is 536870912 bytes, far above the 200000-byte body, so only cases that set 100000
    // hit the size limit.
    std::uint64_t limit = std::uint64_t{512} << 20;
  };
  const std::string body(200000, 'b');
  const Case cases[] = {
      {"connection dropped mid-body", HttpsServer::cut_off(body, body.size(), 50000),
       "error sending request for url"},
      {"announced above the limit", bytes(body), "is larger than the limit of 100000 bytes",
       100000},
      {"chunked beyond the limit", HttpsServer::chunked(body, 10000),
       "is larger than the limit of 100000 bytes", 100000},
      {"stalled mid-body",
       [this, body](const httplib::Request&, httplib::Response& response) {
         // The provider's first call writes 1000 bytes; the next call stalls for 30 seconds and
         // then ends the stream. With a one-second stall timeout the client gives up long before
         // that.
         response.set_content_provider(
             body.size(), "application/octet-stream",
             [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
               if (offset == 0) {
                 sink.write(body.data(), 1000);
                 return true;
               }
               // libcurl averages the speed over a few seconds, so a stall after a burst
               // is noticed a little later than the stall time itself.
               server_.hold(std::chrono::seconds(30));
               return false;
             });
       },
       "too slow"},
      {"redirect to plain HTTP",
       [](const httplib::Request&, httplib::Response& response) {
         response.set_redirect("http://127.0.0.1:1/package.tar.gz");
       },
       "Protocol \"http\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_get("/package.tar.gz", c.handler);
    RequestLimits limits;
    limits.stall_timeout = std::chrono::seconds(1);
    limits.max_package_bytes = c.limit;
    Observed seen;
    const auto start = std::chrono::steady_clock::now();
    const Status status = download("/package.tar.gz", seen, limits);
    // The transfer must end well before the server's 30-second hold, which proves the stall
    // timeout ended it rather than the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find(c.error_part), std::string::npos)
        << status.error().message;
    // For example, with the default limit the bound is the 200000-byte body; with a limit of
    // 100000 it is 100000, even for the chunked body that keeps going.
    EXPECT_LE(seen.total(), std::min<std::uint64_t>(c.limit, body.size()));
    EXPECT_EQ(seen.finished, 0);
    // The part of the package received was written beside the bundle; nothing of it stays.
    EXPECT_EQ(beside_the_bundle(), std::set<std::string>{"X.app"});
  }
  EXPECT_EQ(installed(), "old");
}

// The new version's program: it answers --version as the real one does, which the installer
// asks before it touches the installed bundle.
constexpr const char* kNewProgram = "#!/bin/sh\necho 'Velmora Widget 1.2.0'\n";

// Builds a bundle named top whose executable holds text and is marked executable, packs it with
// the system tar, and returns the archive bytes. The scratch directory is removed either way. An
// empty string signals that tar failed, which callers assert against. The single quotes keep names
// with blanks, such as "Velmora Widget.app", as one argument.
std::string make_package(const fs::path& scratch, const std::string& top, const std::string& text) {
  fs::create_directories(scratch / top / "Contents/MacOS");
  const fs::path exe = scratch / top / "Contents/MacOS/velmora_widget";
  std::ofstream(exe) << text;
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  const fs::path archive = scratch / "package.tar.gz";
  const std::string command =
      "tar czf '" + archive.string() + "' -C '" + scratch.string() + "' '" + top + "'";
  const bool made = std::system(command.c_str()) == 0;
  std::ostringstream out;
  out << std::ifstream(archive, std::ios::binary).rdbuf();
  fs::remove_all(scratch);
  return made ? out.str() : std::string();
}

TEST_F(DownloadTest, InstallsASignedPackageEndToEnd) {
  if (!MinisignTool::available()) {
    GTEST_FAIL() << "minisign is not installed (scripts/install-deps.sh installs it)";
  }
  const std::string package = make_package(dir_ / "scratch", "Other.app", kNewProgram);
  ASSERT_FALSE(package.empty());
  server_.on_get("/package.tar.gz", bytes(package));

  // Signed by another key: refused after the finished callback, nothing installed.
  MinisignTool other;
  Observed refused;
  Status status = download("/package.tar.gz", refused, {}, other.sign(as_bytes(package)));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(refused.finished, 1);
  EXPECT_EQ(installed(), "old");

  Observed seen;
  status = download("/package.tar.gz", seen, {}, keys_.sign(as_bytes(package)));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(seen.total(), package.size());
  EXPECT_EQ(seen.finished, 1);
  EXPECT_EQ(installed(), kNewProgram);
  EXPECT_FALSE(fs::exists(dir_ / "Other.app"));
  // The new version is on trial, the previous one kept beside it until it has run.
  EXPECT_EQ(beside_the_bundle(),
            (std::set<std::string>{"X.app", ".X.app.previous", ".X.app.update-state"}));
}

// Every entry of a tree with its type, permissions and contents.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Keys are paths relative to root. Each value is the numeric permissions followed by "dir" or
  // the file's contents, so comparing two maps detects any change in mode, layout or contents.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto st = it->symlink_status();
    std::string desc = std::to_string(static_cast<int>(st.permissions())) + " ";
    if (fs::is_directory(st)) {
      desc += "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream out;
      out << in.rdbuf();
      desc += "file " + out.str();
    }
    tree[fs::relative(it->path(), root).string()] = desc;
  }
  return tree;
}

// The version named in the signature's trusted comment must be the offered 1.2.0. A leading "v" or
// no version field at all is accepted. Different build metadata or a pre-release of 1.2.0 is
// refused. A version field after a blank is still found. Of two version fields, the mismatching
// 1.1.0 is the one reported.
TEST_F(DownloadTest, TheSignedVersionMustBeTheOfferedOne) {
  ASSERT_TRUE(MinisignTool::available()) << "minisign is needed";
  const std::string package = make_package(dir_ / "scratch", "Velmora Widget.app", kNewProgram);
  ASSERT_FALSE(package.empty());
  server_.on_get("/package.tar.gz", bytes(package));

  using Mode = MinisignTool::Mode;
  struct Case {
    const char* name;
    Mode mode;
    std::string trusted_comment;
    std::string error;  // empty: installed
  };
  // Timestamp and file fields separated by tabs; most cases append their version field after this.
  const std::string release = "timestamp:1700000000\tfile:velmora-widget_1.2.0.app.tar.gz\t";
  const Case cases[] = {
      {"bound to the offered version", Mode::kPrehashed, release + "version:1.2.0", ""},
      {"bound to the offered version, legacy signature", Mode::kLegacy, release + "version:1.2.0",
       ""},
      {"bound with a leading v", Mode::kPrehashed, "version:v1.2.0", ""},
      {"without a version, as older releases", Mode::kPrehashed,
       "timestamp:1700000000\tfile:velmora-widget_1.2.0.app.tar.gz", ""},
      {"minisign's own comment", Mode::kPrehashed, "timestamp:1700000000\tfile:p\thashed", ""},
      {"an older release offered as 1.2.0", Mode::kPrehashed, release + "version:1.1.0",
       "The update package was signed for version 1.1.0, not for the offered version 1.2.0"},
      {"an older release, legacy signature", Mode::kLegacy, release + "version:1.0.8",
       "The update package was signed for version 1.0.8, not for the offered version 1.2.0"},
      {"other build metadata", Mode::kPrehashed, "version:1.2.0+build.7",
       "The update package was signed for version 1.2.0+build.7, not for the offered version "
       "1.2.0"},
      {"a pre-release of the offered version", Mode::kPrehashed, "version:1.2.0-rc.1",
       "The update package was signed for version 1.2.0-rc.1, not for the offered version 1.2.0"},
      {"separated by a blank", Mode::kPrehashed, "file:p version:1.1.0",
       "The update package was signed for version 1.1.0, not for the offered version 1.2.0"},
      {"two versions, one of them another", Mode::kPrehashed, "version:1.2.0\tversion:1.1.0",
       "The update package was signed for version 1.1.0, not for the offered version 1.2.0"},
      {"not a version", Mode::kPrehashed, release + "version:latest",
       "The update package's signature names the version `latest`, which is not a semantic "
       "version"},
      {"an empty version", Mode::kPrehashed, "version:",
       "The update package's signature names the version ``, which is not a semantic version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle is rebuilt for each case, because a successful case replaces it with the new
    // program.
    fs::remove_all(dir_ / "X.app");
    fs::create_directories(dir_ / "X.app/Contents/MacOS");
    std::ofstream(executable()) << "old";
    const auto before = tree_of(dir_ / "X.app");

    Observed seen;
    const Status status = download("/package.tar.gz", seen, {},
                                   keys_.sign(as_bytes(package), c.mode, c.trusted_comment));
    // finished is called once even when the version check refuses the package, so that check runs
    // after the download.
    EXPECT_EQ(seen.finished, 1);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(installed(), kNewProgram);
      EXPECT_EQ(beside_the_bundle(),
                (std::set<std::string>{"X.app", ".X.app.previous", ".X.app.update-state"}));
      // Removing what a successful install leaves beside the bundle lets the next case expect only
      // X.app again.
      fs::remove_all(dir_ / ".X.app.previous");
      fs::remove(dir_ / ".X.app.update-state");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
      // A refused package leaves every entry of the bundle as it was, down to permissions and
      // contents.
      EXPECT_EQ(tree_of(dir_ / "X.app"), before);
      EXPECT_EQ(beside_the_bundle(), std::set<std::string>{"X.app"});
    }
  }
}

// make_updater accepts an executable in a plain "build" directory. download_and_install then
// refuses before any request: the server log stays empty and neither callback runs.
TEST_F(DownloadTest, NothingIsDownloadedForAProgramOutsideABundle) {
  server_.on_get("/package.tar.gz", bytes(std::string(1000, 'x')));
  UpdaterConfig config;
  config.endpoints = {server_.url("/latest.json")};
  config.pubkey = keys_.public_key_base64();
  config.ca_pem = test_tls().ca_pem;
  fs::create_directories(dir_ / "build");
  auto updater =
      make_updater(config, UpdaterEnvironment{"1.0.9", dir_ / "build/velmora_widget", kMac});
  ASSERT_TRUE(updater) << updater.error().message;
  Observed seen;
  const Status status = (*updater)->download_and_install(
      UpdateRecord{"1.2.0", server_.url("/package.tar.gz"), "c2ln"},
      [&seen](std::size_t length, std::optional<std::uint64_t>) { seen.lengths.push_back(length); },
      [&seen] { ++seen.finished; });
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("not running from an application bundle"),
            std::string::npos)
      << status.error().message;
  EXPECT_TRUE(seen.lengths.empty());
  EXPECT_EQ(seen.finished, 0);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(beside_the_bundle(), (std::set<std::string>{"X.app", "build"}));
}

// The package is written to disk as it arrives. A process killed in the middle of that (by
// the user, the session ending, the machine shutting down) runs no clean-up at all; still
// no package file may stay behind to fill the disk.
TEST_F(DownloadTest, AKilledDownloadLeavesNoPackageFile) {
  // A 4 MiB body announced in full. The provider sends 64 KiB pieces while the offset is below 1
  // MiB, which is 16 pieces, and then stalls for 30 seconds. This keeps the child mid-download
  // with about a megabyte received.
  const std::string body(4 << 20, 'k');
  server_.on_get("/package.tar.gz",
                 [this, body](const httplib::Request&, httplib::Response& response) {
                   response.set_content_provider(
                       body.size(), "application/octet-stream",
                       [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                         if (offset < (1u << 20)) {
                           sink.write(body.data() + offset, 64 * 1024);
                           return true;
                         }
                         server_.hold(std::chrono::seconds(30));
                         return false;
                       });
                 });
  // Snapshot of package files already in the system temp directory, so only files added by this
  // download count.
  const auto temp_before = package_files_in_temp();
  // The child writes one byte into this pipe to tell the parent the file is far enough along; the
  // parent waits on the read end.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The download runs in a forked child so it can be killed with SIGKILL, which runs no clean-up
  // in that process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child downloads; it tells the parent once a megabyte is on disk, then waits on
    // the stalled server until it is killed.
    ::close(ready[0]);
    UpdaterConfig config;
    config.endpoints = {server_.url("/latest.json")};
    config.pubkey = keys_.public_key_base64();
    config.ca_pem = test_tls().ca_pem;
    auto updater = make_updater(config, UpdaterEnvironment{"1.0.9", executable(), kMac});
    // _exit ends the child without unwinding into the fixture's destructor or the test framework,
    // which belong to the parent. The exit codes 3 and 4 only mark how the child ended.
    if (!updater) ::_exit(3);
    std::size_t received = 0;
    bool told = false;
    (void)(*updater)->download_and_install(
        UpdateRecord{"1.2.0", server_.url("/package.tar.gz"), "c2ln"},
        [&](std::size_t length, std::optional<std::uint64_t>) {
          // Called before each piece is written: all earlier pieces are in the file.
          if (!told && received >= (1u << 20) - (64u << 10)) {
            told = ::write(ready[1], "r", 1) == 1;
          }
          received += length;
        },
        [] {});
    ::_exit(4);
  }
  ::close(ready[1]);
  // Waits up to 20 seconds for the child's byte; told stays false on a timeout, an error or a
  // short read.
  pollfd wait_for{ready[0], POLLIN, 0};
  const int polled = ::poll(&wait_for, 1, 20000);
  char byte = 0;
  const bool told = polled == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  // Mid-download, the package file exists only as an open descriptor of the child.
  std::set<std::string> open_files;
  // On Linux each entry in /proc/<pid>/fd links to the open file's path. Only paths under dir_ are
  // kept, which is where the package is written.
  if (told) {
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
      std::error_code ec;
      const auto target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with(dir_.string())) open_files.insert(target);
    }
  }
  // Taken while the child still holds the file open: even then no package name may appear beside
  // the bundle.
  const auto beside_during = beside_the_bundle();
  ::kill(child, SIGKILL);
  int wstatus = 0;
  // Reaping the child before the checks means the kill has taken effect and the process is gone.
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(told) << "the child never received the first megabyte";
  EXPECT_TRUE(WIFSIGNALED(wstatus));

  ASSERT_EQ(open_files.size(), 1u);
  // Linux shows an unlinked file's link target with " (deleted)" appended. Exactly one such
  // descriptor means the package has no name on disk while it downloads, so the kill leaves
  // nothing to remove.
  EXPECT_TRUE(open_files.begin()->ends_with(" (deleted)")) << *open_files.begin();
  EXPECT_EQ(beside_during, std::set<std::string>{"X.app"});
  EXPECT_EQ(beside_the_bundle(), std::set<std::string>{"X.app"});
  // Nothing fell back to the system temp directory either.
  EXPECT_EQ(package_files_in_temp(), temp_before);
  EXPECT_EQ(installed(), "old");
}

}  // namespace
}  // namespace velmora::updater
