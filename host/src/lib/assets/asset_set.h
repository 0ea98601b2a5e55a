// The page's files, Brotli-compressed into the executable at build time, and their lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::assets {

// One file of app/, as the build tool stores it.
struct EmbeddedEntry {
  std::string_view key;                      // "/" + path inside app/
  std::span<const std::uint8_t> compressed;  // Brotli stream
};

struct Asset {
  std::string key;  // the key that answered the request
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

class AssetSet {
 public:
  AssetSet(std::span<const EmbeddedEntry> entries, std::string script_hash);

  // Resolves a request path (as it arrives from the scheme, possibly percent-encoded) to
  // the decompressed asset: the path, the path + ".html", the path + "/index.html", then
  // the document "/index.html". Nothing when even the document is missing.
  std::optional<Asset> lookup(std::string_view request_path) const;

  // The decompressed bytes of exactly this key, or nothing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // "'sha256-<base64>'" of the page script's uncompressed bytes.
  const std::string& script_hash() const { return script_hash_; }

 private:
  std::span<const EmbeddedEntry> entries_;
  std::string script_hash_;
};

// Media type from the key's extension.
std::string mime_type_for(std::string_view key);

// The set generated from app/ by the build.
const AssetSet& embedded_assets();

// The default window icon: 1024 x 1024 RGBA pixels (4,194,304 bytes).
inline constexpr int kIconSize = 1024;
std::span<const std::uint8_t> embedded_icon_rgba();

}  // namespace velmora::assets
