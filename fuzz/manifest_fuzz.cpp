// libFuzzer target: the update manifest reader and the platform choice on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = read_manifest_text(text);
  if (!manifest) {
    return 0;
  }
  // What was read must write back to a version that reads the same.
  const auto again = parse_version(to_string(manifest->version));
  if (!again || compare_versions(*again, manifest->version) != 0) {
    std::abort();
  }
  for (const Platform& platform :
       {Platform{"darwin", "aarch64", "app"}, Platform{"linux", "x86_64", "app"}}) {
    auto entry = select_platform(*manifest, platform);
    if (entry && entry->url.empty()) {
      std::abort();  // a chosen entry always carries a normalized URL
    }
  }
  return 0;
}
