// The minisign signature reader and verifier against a fixed key and package: the input
// both as the published base64 text and as the signature file itself (base64-encoded here).
// The corpus holds real signatures of the package, so mutations reach every check.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/signature.h"

namespace {

// Public half of a key made for this target; its secret half was discarded after signing
// the corpus seeds.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0U5RDBBNjkxRTdGMjEzMwpSV1F6SVg4ZWFR"
    "cWR6aWZRckd5b3VlWFpPeEtURXV6VE9XekxlYzQ3MHI5c1Ayb212dGxORHlJZgo=";
constexpr std::string_view kPackage = "velmora fuzz package";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::updater::verify_signature;
  const std::span<const std::uint8_t> package(
      reinterpret_cast<const std::uint8_t*>(kPackage.data()), kPackage.size());

  (void)verify_signature(package, std::string_view(reinterpret_cast<const char*>(data), size),
                         kPublicKey);

  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  const auto status = verify_signature(package, encoded, kPublicKey);
  // Whatever passes must carry the 74 + 64 signature bytes.
  if (status.ok() && size < 138) __builtin_trap();
  return 0;
}
