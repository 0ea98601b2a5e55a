/*
 * Runs HTTPS GET requests on one reused libcurl easy handle. get resets the handle, sets the
 * options and points both callbacks at a Transfer on its own stack. on_header and on_body record
 * the announced size, the bytes received and any reason to stop, and they abort the transfer by
 * returning a count other than the one given. After curl_easy_perform, get checks those flags in a
 * fixed order to choose between an error and a response. parse_content_length serves the header
 * callback; status_with_reason formats a status for messages.
 */
#include "updater/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>
#include <utility>

#include "common/text.h"

namespace velmora::updater {
namespace {

// These deleters let unique_ptr release the easy handle and the header list on every return path.
struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// At most this many redirects are followed; each must stay on HTTPS.
constexpr long kMaxRedirects = 10;
// Larger receive pieces than libcurl's 16 KiB default: fewer callbacks for a big package.
constexpr long kReceiveBufferBytes = 256 * 1024;

// call_once runs curl_global_init a single time per process, even when several clients are created
// from different threads. Its result is cached, so a failed setup makes every later create fail
// with the same code and is not retried.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Whether the body of a response with this status is read at all.
bool reads_body(long status) { return is_success(status) && status != 204; }

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // Kept so the callbacks can ask libcurl for the status of the response being received.
  CURL* curl = nullptr;
  // Borrowed from get's caller; it is valid only for the duration of curl_easy_perform.
  const HttpRequest* request = nullptr;
  HttpResponse response;
  // Counts the body bytes accepted so far. It never exceeds max_body_bytes, which the check in
  // on_body relies on.
  std::uint64_t received = 0;
  bool stopped_for_status = false;  // the body of a response we do not read was cut off
  bool over_limit = false;
  // Set by a callback that aborted the transfer; get reports it ahead of every other failure.
  std::optional<Error> callback_error;

  // CURLINFO_RESPONSE_CODE gives the status of the latest response, so during a redirect chain the
  // callbacks see the current hop's status. It gives 0 before any status line has arrived.
  long current_status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

// Each byte is cast to unsigned char before tolower, because passing a negative char to tolower is
// undefined.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// libcurl calls this once per header line, including each status line and the blank line that ends
// a block. Returning anything but `length` aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    const std::string_view line(data, length);
    if (starts_with_nocase(line, "HTTP/")) {
      // A new response (after a redirect or an interim 1xx): forget the previous headers.
      transfer.response.content_length.reset();
      return length;
    }
    // Only the first Content-Length in a block counts; later duplicates are ignored.
    constexpr std::string_view kContentLength = "content-length:";
    if (starts_with_nocase(line, kContentLength)) {
      if (!transfer.response.content_length) {
        transfer.response.content_length =
            parse_content_length(trim(line.substr(kContentLength.size())));
      }
      return length;
    }
    if (trim(line).empty()) {
      // End of a header block. A body announced beyond the limit is refused before any of
      // it is received; a sound one gets its memory in one piece.
      const long status = transfer.current_status();
      const auto& announced = transfer.response.content_length;
      if (reads_body(status) && announced) {
        // For example, with a limit of 10 MiB and an announced 20 MiB, the request fails here and
        // no byte of the body is received.
        if (*announced > transfer.request->max_body_bytes) {
          transfer.over_limit = true;
          return 0;
        }
        // Memory is reserved only when the body is kept; a sink receives the pieces instead.
        if (!transfer.request->sink) {
          transfer.response.body.reserve(static_cast<std::size_t>(*announced));
        }
      }
    }
    return length;
  } catch (const std::exception& e) {
    transfer.callback_error = make_error(std::string("reading the response failed: ") + e.what());
    return 0;
  } catch (...) {
    transfer.callback_error = make_error("reading the response failed");
    return 0;
  }
}

// libcurl calls this for each received piece of body, and also for the bodies of redirects and of
// error responses.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    const long status = transfer.current_status();
    if (status >= 300 && status <= 399) {
      return length;  // the body of a redirect being followed: not ours
    }
    if (!reads_body(status)) {
      transfer.stopped_for_status = true;
      // When the piece is empty, returning 0 would equal `length` and the transfer would go on, so
      // 1 is returned instead.
      return length == 0 ? 1 : 0;  // any value other than `length` stops the transfer
    }
    // The limit is checked by subtraction, which cannot overflow because received ≤ max. For
    // example, with max 100 and received 90, a 20-byte piece exceeds the remaining 10 and stops
    // the transfer.
    if (length > transfer.request->max_body_bytes - transfer.received) {
      transfer.over_limit = true;
      return length == 0 ? 1 : 0;
    }
    // A piece is counted before on_chunk, so the progress callback sees it as received.
    transfer.received += length;
    if (transfer.request->on_chunk) {
      transfer.request->on_chunk(length, transfer.response.content_length);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (transfer.request->sink) {
      if (Status kept = transfer.request->sink({bytes, length}); !kept) {
        transfer.callback_error = kept.error();
        return length == 0 ? 1 : 0;
      }
      return length;
    }
    transfer.response.body.insert(transfer.response.body.end(), bytes, bytes + length);
    return length;
  } catch (const std::exception& e) {
    transfer.callback_error = make_error(std::string("receiving the response failed: ") + e.what());
  } catch (...) {
    transfer.callback_error = make_error("receiving the response failed");
  }
  // Only the catch blocks reach this line.
  return length == 0 ? 1 : 0;
}

}  // namespace

// Hides libcurl from the header. limits supplies the stall timeout.
struct HttpClient::Handle {
  CurlEasy curl;
  std::string ca_pem;
  RequestLimits limits;
};

// The move operations and the destructor are defaulted here, where Handle is a complete type.
HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const UpdaterConfig& config) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return make_error(std::string("could not set up the HTTP client: ") + curl_easy_strerror(rc));
  }
  CurlEasy curl(curl_easy_init());
  if (!curl) {
    return make_error("could not set up the HTTP client");
  }
  auto handle = std::make_unique<Handle>();
  handle->curl = std::move(curl);
  handle->ca_pem = config.ca_pem;
  handle->limits = config.limits;
  return HttpClient(std::move(handle));
}

// Reuses one easy handle, so calls on the same client must not overlap. curl_easy_reset clears the
// previous request's options but keeps libcurl's connection and session caches.
Result<HttpResponse> HttpClient::get(const HttpRequest& request) {
  CURL* curl = handle_->curl.get();
  curl_easy_reset(curl);

  curl_slist* list = nullptr;
  CurlSlist headers;
  const std::string accept = "Accept: " + request.accept;
  // curl_slist_append returns null only when it cannot allocate.
  if (!(list = curl_slist_append(nullptr, accept.c_str()))) {
    return make_error("could not set up the HTTP request: out of memory");
  }
  headers.reset(list);

  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // set records the first failure and keeps it. The later setopt calls still run, but the request
  // is refused at the check below.
  bool ok = true;
  const auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()));
  // HTTPS only, also after a redirect: a downgrade to plain HTTP would let anyone on the path
  // serve the manifest.
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  // When no CA is configured, these lines are skipped and libcurl's default trust store is used.
  if (!handle_->ca_pem.empty()) {
    curl_blob blob{};
    blob.data = handle_->ca_pem.data();
    blob.len = handle_->ca_pem.size();
    // CURL_BLOB_COPY makes libcurl copy the bytes, so the blob on this stack frame does not have
    // to outlive the call.
    blob.flags = CURL_BLOB_COPY;
    set(curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob));
    // The configured CA alone: the system's CA directory is not consulted either.
    set(curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr));
  }
  // No overall timeout (a slow download may take long), but a connection that delivers no
  // byte for the stall time ends the request, so an update never hangs forever.
  set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(handle_->limits.stall_timeout.count())));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
  set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data()));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
  if (!ok) {
    return make_error("could not set up the HTTP request for " + request.url);
  }

  // The transfer runs synchronously on this thread; both callbacks fire inside this call.
  const CURLcode rc = curl_easy_perform(curl);
  // The handle keeps pointers into this frame; drop them before returning.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // headers frees the list when get returns, so the handle must no longer point to it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  // A callback's abort also makes rc a write error. Checking callback_error and then over_limit
  // first reports the real cause, and stopped_for_status turns a deliberate stop into an ordinary
  // response.
  if (transfer.callback_error) {
    return *transfer.callback_error;
  }
  if (transfer.over_limit) {
    return make_error("the response from " + request.url + " is larger than the limit of " +
                      std::to_string(request.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK && !transfer.stopped_for_status) {
    // libcurl's error buffer is preferred, because it is more specific than the generic text for
    // the code.
    const std::string detail =
        error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(rc);
    return make_error("error sending request for url (" + request.url + "): " + detail);
  }
  // After redirects, this is the status of the final response.
  transfer.response.status = transfer.current_status();
  // Ensures that only a 2xx body other than 204 is ever returned.
  if (!reads_body(transfer.response.status)) {
    transfer.response.body.clear();
  }
  return std::move(transfer.response);
}

// For example, "+1024" gives 1024, while "12a", "+" and "" give no value. Surrounding whitespace
// has already been trimmed by the caller.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.empty()) {
    return std::nullopt;
  }
  for (char c : value) {
    // Rejects spaces, control bytes and every byte outside printable ASCII. A plain char above
    // 0x7F is negative where char is signed, and it is caught here either way.
    if (c < 0x21 || c > 0x7E) {
      return std::nullopt;
    }
  }
  if (value.front() == '+') {
    value.remove_prefix(1);
  }
  if (value.empty()) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before multiplying: 18446744073709551615 (UINT64_MAX) is accepted, and
    // any further digit returns no value.
    if (number > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  return number;
}

std::string status_with_reason(long status) {
  struct Reason {
    long code;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // This is a linear search. For example, 404 gives "404 Not Found", while 299, which has no
  // entry, gives "299".
  const auto* it = std::find_if(std::begin(kReasons), std::end(kReasons),
                                [status](const Reason& r) { return r.code == status; });
  if (it == std::end(kReasons)) {
    return std::to_string(status);
  }
  return std::to_string(status) + " " + it->text;
}

}  // namespace velmora::updater
