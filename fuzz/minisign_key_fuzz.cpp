// The minisign public key reader: the input both as the configured base64 text and as the
// key file itself (base64-encoded here), so the fuzzer reaches the file parser directly.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::updater::decode_public_key;
  (void)decode_public_key(std::string_view(reinterpret_cast<const char*>(data), size));

  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  const auto key = decode_public_key(encoded);
  // A key file holds at least its 42 key bytes.
  if (key.ok() && size < 42) __builtin_trap();
  return 0;
}
