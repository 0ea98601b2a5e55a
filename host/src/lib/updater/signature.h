// minisign signatures (Ed25519, prehashed BLAKE2b-512 or legacy) verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace velmora::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the configured key: base64 of a minisign public key file.
Result<PublicKey> decode_public_key(std::string_view pubkey_base64);

// Verifies `data` against the base64 of a minisign signature file. Fails closed, checking in
// order: the key, the signature file, the key id, the signature, the global signature.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                        std::string_view pubkey_base64);

}  // namespace velmora::updater
