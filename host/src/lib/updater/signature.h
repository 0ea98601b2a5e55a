// minisign signatures (Ed25519, prehashed BLAKE2b-512 or legacy) verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/package_file.h"

namespace velmora::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the configured key: base64 of a minisign public key file.
Result<PublicKey> decode_public_key(std::string_view pubkey_base64);

using Blake2b512 = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of a package fed piece by piece as it arrives: what a prehashed signature
// (minisign's default) signs, so the package need not be held in memory to be checked.
class PackageHasher {
 public:
  PackageHasher();
  PackageHasher(const PackageHasher&) = delete;
  PackageHasher& operator=(const PackageHasher&) = delete;
  ~PackageHasher();

  void update(std::span<const std::uint8_t> piece);
  // The digest of everything fed so far; call once, at the end.
  Blake2b512 digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole package in one piece. Only a legacy signature asks for it, as it signs the
// package's bytes themselves rather than their digest.
using WholePackage = std::function<Result<std::unique_ptr<MappedPackage>>()>;

// Verifies the package known by its BLAKE2b-512 digest against the base64 of a minisign
// signature file and returns the trusted comment, which is trusted only now. Fails closed,
// checking in order: the key, the signature file, the key id, the signature, the global
// signature over the trusted comment.
Result<std::string> verify_package_signature(const Blake2b512& digest, const WholePackage& whole,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64);

// The same for a package held in memory.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                        std::string_view pubkey_base64);

// A verified trusted comment may bind the package to a version: a field "version:1.2.0"
// among its fields (separated by tabs or blanks), as the release tool writes it. A package
// so bound is installed only as the version it was signed for, so that an older signed
// package cannot be offered under a newer number to roll a user back. A comment without
// such a field binds nothing.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version);

}  // namespace velmora::updater
