// The update manifest reader and the platform choice on arbitrary bytes. Whatever is
// accepted must hold together: the version writes back to text that reads as the same
// version, every URL is already in its normalized form (normalizing it again changes
// nothing), and a chosen package always carries a URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/endpoint.h"
#include "updater/manifest.h"

namespace {

void expect_normalized(const std::string& url) {
  const auto again = velmora::updater::normalize_url(url);
  if (!again || *again != url) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = read_manifest_text(text);
  if (!manifest) {
    return 0;
  }
  const auto again = parse_version(to_string(manifest->version));
  if (!again || compare_versions(*again, manifest->version) != 0) {
    std::abort();
  }
  if (manifest->url) expect_normalized(*manifest->url);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) expect_normalized(entry.url);
  }
  for (const Platform& platform :
       {Platform{"darwin", "aarch64", "app"}, Platform{"linux", "x86_64", "app"}}) {
    auto entry = select_platform(*manifest, platform);
    if (entry && entry->url.empty()) {
      std::abort();
    }
  }
  return 0;
}
