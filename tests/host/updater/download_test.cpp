// Downloading the package against a real HTTPS server on loopback, and one whole update
// with a package signed by the real minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

HttpsServer::Handler bytes(std::string body, int status = 200) {
  return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/octet-stream");
  };
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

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

  fs::path dir_;
  HttpsServer server_;
  MinisignTool keys_;
};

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

  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().accept, "application/octet-stream");
  EXPECT_EQ(requests.back().user_agent, "velmora-updater/1.0");
  EXPECT_EQ(installed(), "old");
}

TEST_F(DownloadTest, BrokenTransfersEndBeforeTheFinishedCallback) {
  struct Case {
    std::string name;
    HttpsServer::Handler handler;
    std::string error_part;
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find(c.error_part), std::string::npos)
        << status.error().message;
    EXPECT_LE(seen.total(), std::min<std::uint64_t>(c.limit, body.size()));
    EXPECT_EQ(seen.finished, 0);
  }
  EXPECT_EQ(installed(), "old");
}

std::string make_package(const fs::path& scratch, const std::string& top, const std::string& text) {
  fs::create_directories(scratch / top / "Contents/MacOS");
  std::ofstream(scratch / top / "Contents/MacOS/velmora_widget") << text;
  const fs::path archive = scratch / "package.tar.gz";
  const std::string command =
      "tar czf '" + archive.string() + "' -C '" + scratch.string() + "' '" + top + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(archive, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(DownloadTest, InstallsASignedPackageEndToEnd) {
  if (!MinisignTool::available()) {
    GTEST_FAIL() << "minisign is not installed (scripts/install-deps.sh installs it)";
  }
  const std::string package = make_package(dir_ / "scratch", "Other.app", "new version");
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
  EXPECT_EQ(installed(), "new version");
  EXPECT_FALSE(fs::exists(dir_ / "Other.app"));
}

}  // namespace
}  // namespace velmora::updater
