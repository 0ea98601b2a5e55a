// libFuzzer target: the semantic version parser, its written form and its ordering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two versions from one input: split at the first blank.
  const std::size_t blank = text.find(' ');
  const std::string_view first = text.substr(0, blank);
  auto a = parse_version(first);
  if (!a) {
    return 0;
  }
  // Strict reading: the normalized form is the text itself.
  if (to_string(*a) != first) {
    std::abort();
  }
  if (compare_versions(*a, *a) != 0 || is_newer(*a, *a)) {
    std::abort();
  }
  if (blank != std::string_view::npos) {
    auto b = parse_version(text.substr(blank + 1));
    if (b) {
      const int ab = compare_versions(*a, *b);
      const int ba = compare_versions(*b, *a);
      if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0) || is_newer(*a, *b) != (ab > 0)) {
        std::abort();
      }
    }
  }
  return 0;
}
