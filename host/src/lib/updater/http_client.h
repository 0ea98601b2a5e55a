// HTTPS GET requests for the updater, through libcurl: HTTPS only (redirects included), the
// system CA store or one configured CA, a stall timeout and a cap on the body size, so that
// neither a hostile server nor a dead connection can exhaust memory or hang an update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/updater.h"

namespace velmora::updater {

inline constexpr std::string_view kUserAgent = "velmora-updater/1.0";

struct HttpRequest {
  std::string url;
  std::string accept;            // value of the Accept header
  std::uint64_t max_body_bytes;  // a larger body ends the request with an error
  // Called for every piece of a 2xx body as it arrives, with the piece's length and the
  // announced body size.
  ChunkCallback on_chunk;
  // When set, every piece of a 2xx body is handed here, after on_chunk, instead of being
  // kept in the response: a large body then never sits in memory. An error it returns ends
  // the request with that error.
  std::function<Status(std::span<const std::uint8_t>)> sink;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // Only a 2xx body other than 204 is read; for any other status the transfer stops once
  // the headers are in and the body stays empty. Empty too when the request has a sink.
  std::vector<std::uint8_t> body;
};

class HttpClient {
 public:
  // Fails with libcurl's text when the client cannot be set up.
  static Result<HttpClient> create(const UpdaterConfig& config);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Transport, TLS, redirect and size-limit failures come back as errors; any HTTP status
  // comes back as a response.
  Result<HttpResponse> get(const HttpRequest& request);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A Content-Length header value: visible ASCII only, an optional leading "+", then a decimal
// number that fits 64 bits; anything else counts as no size.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "404 Not Found"; a code without a standard reason phrase is written alone.
std::string status_with_reason(long status);

}  // namespace velmora::updater
