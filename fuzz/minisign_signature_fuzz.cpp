// The minisign signature reader and verifier against a fixed key and package: the input both
// as the published base64 text and as the signature file itself (base64-encoded here). The
// seeds hold real signatures of the package made with that key, prehashed and legacy, so
// mutations reach every check up to the global signature. Whatever verifies must carry a
// trusted comment that the key signed (else the global signature was not checked), and must
// stop verifying when the package changes by one byte or when the key keeps its id but not
// its Ed25519 half.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "minisign_signature_fuzz_key.h"
#include "updater/signature.h"

namespace {

constexpr std::string_view kPackage = "velmora fuzz package";
constexpr std::string_view kAlteredPackage = "velmora fuzz packagf";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The trusted comment line of a signature file given as base64, without its prefix.
std::string trusted_comment(std::string_view signature) {
  std::string text(signature.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(),
                        signature.data(), signature.size(), " \t\r\n", &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    __builtin_trap();  // it verified, so it must decode
  }
  text.resize(size);
  constexpr std::string_view kPrefix = "\ntrusted comment: ";
  const auto start = text.find(kPrefix);
  if (start == std::string::npos) __builtin_trap();
  std::string line = text.substr(start + kPrefix.size());
  line.resize(std::min(line.size(), line.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Returns whether the signature verified.
bool check(std::string_view signature) {
  using velmora::updater::verify_signature;
  using namespace velmora::fuzz;
  if (!verify_signature(bytes(kPackage), signature, kSignaturePublicKey).ok()) return false;
  const auto comment = trusted_comment(signature);
  if (std::find(kSignedComments.begin(), kSignedComments.end(), comment) == kSignedComments.end()) {
    __builtin_trap();
  }
  if (verify_signature(bytes(kAlteredPackage), signature, kSignaturePublicKey).ok() ||
      verify_signature(bytes(kPackage), signature, kImpostorPublicKey).ok()) {
    __builtin_trap();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));

  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  // Whatever passes must carry the 74 + 64 signature bytes.
  if (check(encoded) && size < 138) __builtin_trap();
  return 0;
}
