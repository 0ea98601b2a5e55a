#include "assets/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace velmora::assets {
namespace {

constexpr std::string_view kDocument = "/index.html";

// The page's files are a few kilobytes; anything that inflates past this is not one of them
// and would only let a corrupt or hostile stream exhaust memory.
constexpr std::size_t kMaxAssetBytes = std::size_t{64} << 20;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream, or nothing when it is corrupt, truncated, followed by stray bytes, or
// larger than kMaxAssetBytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::vector<std::uint8_t> out(std::clamp<std::size_t>(input.size() * 4, 4096, kMaxAssetBytes));
  std::size_t total = 0;
  for (;;) {
    std::size_t available_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    total = static_cast<std::size_t>(next_out - out.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;
      out.resize(total);
      return out;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || out.size() >= kMaxAssetBytes) {
      // An error, or a stream that ends before its last block.
      return std::nullopt;
    }
    out.resize(std::min(out.size() * 2, kMaxAssetBytes));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte. A "%" not followed by two hex digits stays as it is, the way
// browsers treat it, so such a path is simply looked up literally.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A decoded path with a NUL or a ".." segment names no file of the page; it goes straight to
// the document instead of being tried as a key.
bool is_plain_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

AssetSet::AssetSet(std::span<const EmbeddedEntry> entries, std::string script_hash)
    : entries_(entries), script_hash_(std::move(script_hash)) {}

std::optional<std::vector<std::uint8_t>> AssetSet::get(std::string_view key) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [key](const EmbeddedEntry& entry) { return entry.key == key; });
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->compressed);
}

std::optional<Asset> AssetSet::lookup(std::string_view request_path) const {
  // A query or fragment is not part of the file's name; cut it before decoding, so that an
  // encoded "?" ("%3F") stays part of the name.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.ends_with('/')) path.pop_back();

  std::vector<std::string> candidates;
  if (!path.empty() && is_plain_path(path)) {
    candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
  }
  candidates.emplace_back(kDocument);

  for (std::string& key : candidates) {
    // Bytes that do not decompress count as a miss, so the next candidate is tried.
    if (std::optional<std::vector<std::uint8_t>> bytes = get(key)) {
      std::string mime_type = mime_type_for(key);
      return Asset{std::move(key), std::move(*bytes), std::move(mime_type)};
    }
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
  }};
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace velmora::assets
