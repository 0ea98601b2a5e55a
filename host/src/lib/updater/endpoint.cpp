/*
 * Builds the updater's request URL from an endpoint template. normalize_url parses text with
 * libcurl's URL API and writes it back in normalized form. substitute_endpoint first normalizes
 * the endpoint, then replaces the template variables in that written text, then parses the result
 * again.
 */
#include "updater/endpoint.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <utility>

namespace velmora::updater {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Scanning resumes after the inserted value, so a value that holds the pattern is never replaced
// again and the loop ends: "a{{arch}}b" with "arm64" finds pos 1, replaces it and resumes at 6.
void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  std::size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    text.replace(pos, pattern.size(), value);
    pos += value.size();
  }
}

// '+' is 0x2B, so "1.0+b" becomes "1.0%2Bb": the high nibble picks the first hex digit and the low
// nibble the second.
std::string percent_encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte >= 0x7F || c == '+') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> normalize_url(std::string_view text) {
  // The unique_ptr frees the parser handle on every return below.
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) {
    return make_error("out of memory while parsing a URL");
  }
  // curl_url_set needs a NUL-terminated string; a NUL inside `text` would cut it short and
  // let a different URL through, so it is refused here.
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) {
    return make_error("invalid URL: it contains a NUL byte");
  }
  // No default or guessed scheme: a relative URL is an error.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return make_error(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  char* raw = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    return make_error(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  // libcurl allocates the written URL, so it is copied into a std::string and released with
  // curl_free.
  std::unique_ptr<char, CurlStringDeleter> written(raw);
  return std::string(written.get());
}

Result<std::string> substitute_endpoint(std::string_view endpoint, std::string_view current_version,
                                        const Platform& platform) {
  auto parsed = normalize_url(endpoint);
  if (!parsed) {
    return parsed.error();
  }
  std::string text = std::move(*parsed);
  const std::string version = percent_encode_version(current_version);
  // Both spellings are searched because the normalized text may hold the braces either
  // percent-encoded or literal.
  const std::array<std::pair<std::string_view, std::string_view>, 8> patterns{{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", platform.os},
      {"%7B%7Barch%7D%7D", platform.arch},
      {"%7B%7Bbundle_type%7D%7D", platform.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", platform.os},
      {"{{arch}}", platform.arch},
      {"{{bundle_type}}", platform.bundle_type},
  }};
  for (const auto& [pattern, value] : patterns) {
    replace_all(text, pattern, value);
  }
  // Parsing again refuses a substituted value that breaks the URL, and returns the result in the
  // same normalized form.
  return normalize_url(text);
}

}  // namespace velmora::updater
