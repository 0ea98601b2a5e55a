#include "support/https_server.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The command's output is thrown away and any nonzero status from std::system becomes an exception
// naming the command, so a missing or failing openssl stops the setup at once instead of leaving
// half-made files.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test TLS setup failed: " + command);
  }
}

// Removes the certificate directory when the process ends.
struct TlsHolder {
  TestTls tls;
  // Removal errors are swallowed through the error_code overload because this destructor runs for
  // a static object at process exit, where an escaping exception would terminate the program.
  ~TlsHolder() {
    std::error_code ignored;
    std::filesystem::remove_all(tls.dir, ignored);
  }
};

TlsHolder make_tls() {
  // mkdtemp replaces the trailing six X characters in place, which is why the pattern lives in a
  // mutable std::string and is passed through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-tls-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("test TLS setup failed: no temporary directory");
  }
  TlsHolder holder;
  TestTls& tls = holder.tls;
  tls.dir = pattern;
  tls.ca_cert = tls.dir / "ca.pem";
  tls.server_cert = tls.dir / "server.pem";
  tls.server_key = tls.dir / "server.key";
  // Wraps a path in single quotes so the shell started by std::system keeps a temporary path
  // containing spaces as one argument.
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  const std::filesystem::path ca_key = tls.dir / "ca.key";
  const std::filesystem::path csr = tls.dir / "server.csr";
  const std::filesystem::path ext = tls.dir / "server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "basicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n";
  // The three steps must run in this order because each reads files the previous one wrote: a
  // self-signed P-256 CA valid for two days, then a server key and signing request, then the CA
  // signing that request.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=Velmora Test CA' -keyout " +
      q(ca_key) + " -out " + q(tls.ca_cert) +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -subj '/CN=localhost' -keyout " +
      q(tls.server_key) + " -out " + q(csr));
  run("openssl x509 -req -days 2 -in " + q(csr) + " -CA " + q(tls.ca_cert) + " -CAkey " +
      q(ca_key) + " -CAcreateserial -out " + q(tls.server_cert) + " -extfile " + q(ext));
  // The CA is also kept as PEM text so a client can trust it from memory without reading the file.
  tls.ca_pem = read_file(tls.ca_cert);
  return holder;
}

}  // namespace

const TestTls& test_tls() {
  // A function-local static is initialised once, thread-safely, on the first call, and its
  // destructor removes the directory at exit; if make_tls throws, the static stays uninitialised
  // and a later call tries again.
  static const TlsHolder holder = make_tls();
  return holder.tls;
}

HttpsServer::HttpsServer() {
  const TestTls& tls = test_tls();
  // is_valid reports whether the certificate and key files were loaded; a failure here throws
  // instead of leaving a server that cannot serve.
  server_ = std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
  if (!server_->is_valid()) {
    throw std::runtime_error("test HTTPS server: certificate not accepted");
  }
  // One regex route catches every GET path, so handlers added or replaced later through on_get are
  // found by dispatch without registering new routes.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  });
  // bind_to_any_port lets the system pick a free port and returns it; zero or a negative value is
  // treated as a failed bind.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test HTTPS server: cannot bind to 127.0.0.1");
  }
  // listen_after_bind runs the accept loop on this thread and returns only after stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; waiting here keeps a short test from
  // stopping the server before it started and then joining its thread forever.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the mutex before the notify, so a handler waiting in hold() cannot
    // miss the wakeup; those handlers return early, letting stop() and join finish without waiting
    // out the full hold.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void HttpsServer::on_get(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A later call for the same path replaces the earlier handler; dispatch matches request.path
  // exactly.
  handlers_[path] = std::move(handler);
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can inspect it while the server thread keeps appending.
  return requests_;
}

void HttpsServer::hold(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // Returns when the duration has passed or when the destructor has set stopping_; the predicate
  // also guards against spurious wakeups.
  stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpsServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  // The handler is copied out under the lock and called after releasing it, so a handler that
  // calls hold(), on_get or requests() cannot deadlock on mutex_, and a concurrent on_get cannot
  // destroy the function while it runs.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded, including those that end in 404.
    requests_.push_back(SeenRequest{request.path, request.get_header_value("Accept"),
                                    request.get_header_value("User-Agent")});
    if (const auto it = handlers_.find(request.path); it != handlers_.end()) {
      handler = it->second;
    }
  }
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

HttpsServer::Handler HttpsServer::cut_off(std::string body, std::size_t announced,
                                          std::size_t sent) {
  return [body = std::move(body), announced, sent](const httplib::Request&,
                                                   httplib::Response& response) {
    // The announced size goes out as the response length. Example: body "abcdef", announced 6,
    // sent 3: the first call at offset 0 writes "abc", the next call comes at offset 3, which is
    // not below 3, and returns false.
    response.set_content_provider(
        announced, "application/octet-stream",
        [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent) {
            sink.write(body.data() + offset, sent - offset);
            return true;
          }
          return false;  // httplib closes the connection mid-body
        });
  };
}

HttpsServer::Handler HttpsServer::chunked(std::string body, std::size_t piece) {
  return [body = std::move(body), piece](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [body, piece](std::size_t offset, httplib::DataSink& sink) {
          // Each call writes at most piece bytes from offset. Example: a 10-byte body with piece 4
          // goes out as 4, 4 and 2 bytes, and the call at offset 10 ends the chunked body with
          // done().
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          return true;
        });
  };
}

HttpsServer::Handler HttpsServer::overlong(std::string body, std::size_t announced) {
  return [body = std::move(body), announced](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(announced, "application/octet-stream",
                                  [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // The whole body, longer than announced, goes out on the first
                                    // call; later calls write nothing and report success.
                                    if (offset == 0) {
                                      sink.write(body.data(), body.size());
                                    }
                                    return true;
                                  });
  };
}

}  // namespace velmora::test
