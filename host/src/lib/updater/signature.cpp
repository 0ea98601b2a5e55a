// minisign verification. Every step fails closed: nothing is accepted unless the key, the
// signature file, the key id, the signature over the package and the global signature over
// the trusted comment all check out.
#include "updater/signature.h"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text.h"
#include "updater/version.h"

namespace velmora::updater {
namespace {

// Lines are matched with starts_with. The untrusted line's text after its prefix is never used,
// while the trusted line's text after its prefix becomes the comment that verification returns.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Algorithm markers: "Ed" signs the data itself (legacy), "ED" signs its BLAKE2b-512 digest.
constexpr std::array<std::uint8_t, 2> kLegacyMarker = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashedMarker = {'E', 'D'};

// After base64, a key is 2 marker bytes, 8 key-id bytes and the 32-byte Ed25519 key. A signature
// line is 2 marker bytes, 8 key-id bytes and the 64-byte signature, and the global signature line
// is the bare 64 bytes; the copies at offsets 2 and 10 below follow this layout.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;     // 74

// sodium_init runs once, on the first call, through a function-local static, and later calls
// return the stored outcome; it returns 0 or 1 on success and -1 on failure, hence the >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes standard base64 (padding required). `what` names the input in the error text, so
// a user can tell whether the configured key or the published signature is damaged.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  text = trim(text);
  if (text.empty()) return make_error(std::string(what) + " is not valid base64: it is empty");
  // This leaves room for 3 bytes per 4 characters plus 3 spare: the 56 characters of a 42-byte key
  // get 45 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t out_len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                   &out_len, &end, sodium_base64_VARIANT_ORIGINAL);
  // The decoder reports where it stopped. Input left unread counts as failure even when rc is 0,
  // so trailing text is never ignored. A stop at '=' means bad padding; otherwise the offset
  // points at the bad character, as in "abcd#", which stops at offset 4.
  const auto consumed = end ? static_cast<std::size_t>(end - text.data()) : 0;
  if (rc != 0 || consumed != text.size()) {
    if (consumed < text.size() && text[consumed] != '=') {
      return make_error(std::string(what) + " is not valid base64: invalid character at offset " +
                        std::to_string(consumed));
    }
    return make_error(std::string(what) + " is not valid base64: invalid length or padding");
  }
  out.resize(out_len);
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t c = bytes[i];
    std::size_t extra = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte plus `extra` continuation bytes must remain: a four-byte lead with only three
    // bytes left gives 3 <= 3 and fails instead of reading past the end.
    if (bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const std::uint8_t cc = bytes[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The range checks come after the code point is assembled, because a lead byte alone cannot
    // show surrogates or values above U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Splits minisign text into lines, accepting "\n" or "\r\n" endings and a missing final one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Trailing blank lines are dropped but blank lines inside are kept, so "a\n\nb\n\n" yields three
  // lines and fails any check for a fixed count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A base64 line inside a minisign file decoded to exactly `size` bytes; anything else is a
// malformed file.
Result<std::vector<std::uint8_t>> decode_fixed(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line, "minisign data");
  if (!bytes || bytes->size() != size) return make_error(std::string(kInvalidEncoding));
  return bytes;
}

bool has_marker(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 2>& marker) {
  return bytes.size() >= 2 && bytes[0] == marker[0] && bytes[1] == marker[1];
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // A key file is exactly two lines. A key carries only the legacy marker, whichever kind of
  // signature it later checks.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return make_error(std::string(kInvalidEncoding));
  }
  auto bytes = decode_fixed(lines[1], kKeyBytes);
  if (!bytes) return bytes.error();
  if (!has_marker(*bytes, kLegacyMarker)) return make_error(std::string(kUnexpectedAlgorithm));
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// A signature file is exactly four lines: untrusted comment, signature line, trusted comment and
// global signature. Both base64 lines are decoded and sized before the marker is read, so any
// damaged line gives the same kInvalidEncoding message.
Result<SignatureFile> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return make_error(std::string(kInvalidEncoding));
  }
  auto sig = decode_fixed(lines[1], kSignatureBytes);
  if (!sig) return sig.error();
  auto global = decode_fixed(lines[3], crypto_sign_BYTES);
  if (!global) return global.error();

  SignatureFile file;
  // "ED" marks a signature over the BLAKE2b-512 digest and "Ed" one over the bytes themselves; any
  // other marker is refused.
  if (has_marker(*sig, kPrehashedMarker)) {
    file.prehashed = true;
  } else if (!has_marker(*sig, kLegacyMarker)) {
    return make_error(std::string(kUnexpectedAlgorithm));
  }
  std::copy_n(sig->begin() + 2, file.key_id.size(), file.key_id.begin());
  std::copy_n(sig->begin() + 10, file.signature.size(), file.signature.begin());
  // The comment is copied into its own string, so the parsed record outlives the decoded buffer
  // that as_text views.
  file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), file.global_signature.begin());
  return file;
}

// This views the vector without copying and is valid only while that vector lives, which is why
// each caller parses the view while the bytes are in scope and copies out what it keeps.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A package the caller already holds in memory, seen without a copy.
class BorrowedPackage final : public MappedPackage {
 public:
  // Only a view is held; the caller's bytes must outlive this object, as they do in
  // verify_signature, where it lives within the call.
  explicit BorrowedPackage(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

// The configured text is base64 of a whole key file, which is itself text holding a base64 line.
// It is decoded twice: here to the file's text, which is checked to be UTF-8, then in
// parse_public_key to the key bytes. Exceptions such as a failed allocation become an error
// instead of escaping.
Result<PublicKey> decode_public_key(std::string_view pubkey_base64) {
  try {
    if (!sodium_ready()) return make_error("Could not initialize libsodium");
    auto bytes = decode_base64(pubkey_base64, "The public key");
    if (!bytes) return bytes.error();
    if (!is_utf8(*bytes)) {
      return make_error(
          "The public key is not UTF-8 text: it must be the base64 contents of a minisign "
          "public key file");
    }
    return parse_public_key(as_text(*bytes));
  } catch (const std::exception& e) {
    return make_error(std::string("Could not read the public key: ") + e.what());
  }
}

struct PackageHasher::State {
  crypto_generichash_state hash;
};

PackageHasher::PackageHasher() : state_(std::make_unique<State>()) {
  (void)sodium_ready();
  // sodium_ready is called before this for libsodium's initialization, without checking its
  // outcome. The hash is unkeyed and 64 bytes long, matching Blake2b512, as the static_assert in
  // digest confirms.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

PackageHasher::~PackageHasher() = default;

void PackageHasher::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

Blake2b512 PackageHasher::digest() {
  static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);
  Blake2b512 digest{};
  // This finalizes the hash state, which is why the header asks that digest be called only once.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

Result<std::string> verify_package_signature(const Blake2b512& digest, const WholePackage& whole,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64) {
  try {
    // Checks run in order: key, signature file, then key id, so a mismatched key id is reported as
    // such before any Ed25519 work.
    auto key = decode_public_key(pubkey_base64);
    if (!key) return key.error();

    auto bytes = decode_base64(signature_base64, "The signature");
    if (!bytes) return bytes.error();
    if (!is_utf8(*bytes)) {
      return make_error(
          "The signature text is not UTF-8 after base64 decoding: the signature must be the "
          "base64 contents of the minisign signature (.minisig) file");
    }
    auto sig = parse_signature(as_text(*bytes));
    if (!sig) return sig.error();

    if (sig->key_id != key->key_id) {
      return make_error("The signature was created with a different key than the one provided");
    }

    int rc = 0;
    // A prehashed signature is checked against the 64-byte digest alone, so `whole` is never
    // called and the package is never mapped.
    if (sig->prehashed) {
      rc = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                       key->key.data());
    } else {
      // A legacy signature signs the bytes themselves; Ed25519 cannot check them piece by
      // piece, so the package is seen whole, from its file's mapping rather than the heap.
      auto package = whole();
      if (!package) return package.error();
      const auto data = (*package)->bytes();
      rc = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                       key->key.data());
    }
    if (rc != 0) return make_error(std::string(kVerificationFailed));

    // The global signature binds the trusted comment to this signature, so a comment cannot
    // be swapped or edited without the secret key.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    // The global message is the 64 signature bytes followed by the trusted comment's bytes: a
    // 30-byte comment gives a 94-byte message.
    global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0) {
      return make_error(std::string(kVerificationFailed));
    }
    // The comment is returned only after both checks pass, and it is moved out of the parsed
    // record.
    return std::move(sig->trusted_comment);
  } catch (const std::exception& e) {
    return make_error(std::string("Could not verify the signature: ") + e.what());
  }
}

Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                        std::string_view pubkey_base64) {
  try {
    if (!sodium_ready()) return make_error("Could not initialize libsodium");
    PackageHasher hasher;
    // Fed in slices, as a download would be.
    constexpr std::size_t kSlice = 1 << 20;
    // The data is fed in 1 MiB slices: a 2.5 MiB buffer goes in as 1 MiB, 1 MiB and 0.5 MiB. An
    // empty buffer feeds nothing and hashes the empty input.
    for (std::size_t off = 0; off < data.size(); off += kSlice) {
      hasher.update(data.subspan(off, std::min(kSlice, data.size() - off)));
    }
    // The lambda copies the span, not the bytes, and BorrowedPackage then views the caller's data
    // for the legacy path.
    const WholePackage whole = [data]() -> Result<std::unique_ptr<MappedPackage>> {
      return std::unique_ptr<MappedPackage>(std::make_unique<BorrowedPackage>(data));
    };
    auto verified =
        verify_package_signature(hasher.digest(), whole, signature_base64, pubkey_base64);
    if (!verified) return verified.error();
    return Status::success();
  } catch (const std::exception& e) {
    return make_error(std::string("Could not verify the signature: ") + e.what());
  }
}

// Fields are split on tabs and blanks. Runs of separators give empty fields, which are skipped
// like any field not starting with "version:". Every version field is checked, not just the first,
// and a comment with none succeeds.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
  constexpr std::string_view kField = "version:";
  constexpr std::string_view kSeparators = "\t ";
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const auto end = rest.find_first_of(kSeparators);
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!field.starts_with(kField)) continue;
    std::string_view value = field.substr(kField.size());
    // Any number of leading 'v's are stripped before parsing: "version:v1.2.0" parses "1.2.0", and
    // so does "version:vv1.2.0".
    std::string_view bare = value;
    while (bare.starts_with('v')) bare.remove_prefix(1);
    const auto signed_version = parse_version(bare);
    if (!signed_version) {
      return make_error("The update package's signature names the version `" + std::string(value) +
                        "`, which is not a semantic version");
    }
    // The parsed version is rendered back with to_string and compared as text, so the offered
    // version matches only when it is given in that rendered form.
    if (to_string(*signed_version) != offered_version) {
      return make_error("The update package was signed for version " + to_string(*signed_version) +
                        ", not for the offered version " + std::string(offered_version));
    }
  }
  return Status::success();
}

}  // namespace velmora::updater
