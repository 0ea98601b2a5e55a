// A real HTTPS server on 127.0.0.1 for tests: cpp-httplib's SSL server on an ephemeral port,
// with a certificate for IP 127.0.0.1 and localhost issued by a throwaway CA that the
// `openssl` tool makes at test time. Clients trust it through `test_tls().ca_pem`.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

struct TestTls {
  std::filesystem::path dir;
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  std::string ca_pem;
};

// Made once per process; the directory is removed when the process exits.
const TestTls& test_tls();

// What a test server saw of one request.
struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listening when constructed; a path without a handler answers 404.
  HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  // Handlers may be set or replaced at any time.
  void on_get(const std::string& path, Handler handler);

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  std::vector<SeenRequest> requests() const;

  // Blocks a handler until `duration` has passed or the server is being stopped, so that a
  // stalled response never holds up the end of a test.
  void hold(std::chrono::milliseconds duration);

  // Handler tricks for malformed answers.
  // Announces `announced` bytes, sends the first `sent` of `body`, then drops the connection.
  static Handler cut_off(std::string body, std::size_t announced, std::size_t sent);
  // Sends `body` without a Content-Length (chunked transfer coding).
  static Handler chunked(std::string body, std::size_t piece = 4096);
  // Announces `announced` bytes and sends all of `body`, which is longer.
  static Handler overlong(std::string body, std::size_t announced);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> requests_;
};

}  // namespace velmora::test
