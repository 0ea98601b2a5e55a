// The minisign public key reader: the input both as the configured base64 text and as the
// key file itself (base64-encoded here), so the fuzzer reaches the file parser directly.
// A key that is read must come back unchanged from a key file written anew from it.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/signature.h"

namespace {

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// Returns whether the key was read.
bool check(std::string_view configured) {
  using velmora::updater::decode_public_key;
  const auto key = decode_public_key(configured);
  if (!key) return false;
  std::array<std::uint8_t, 42> line{'E', 'd'};
  std::memcpy(line.data() + 2, key->key_id.data(), key->key_id.size());
  std::memcpy(line.data() + 10, key->key.data(), key->key.size());
  const std::string file =
      "untrusted comment: minisign public key\n" + base64(line.data(), line.size()) + "\n";
  const auto again =
      decode_public_key(base64(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  if (!again || again->key_id != key->key_id || again->key != key->key) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  // A key file holds at least its 42 key bytes.
  if (check(base64(data, size)) && size < 42) __builtin_trap();
  return 0;
}
