// Real minisign signatures for tests: runs the `minisign` tool to make a key pair and to
// sign data, and hands back what the updater is configured with (base64 of the public key
// file) and what a manifest carries (base64 of the .minisig file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmora::test {

std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

class MinisignTool {
 public:
  enum class Mode { kPrehashed, kLegacy };

  // Whether a `minisign` executable is on PATH.
  static bool available();

  // Makes a new password-less key pair in a private temporary directory.
  MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;
  ~MinisignTool();

  // The public key file's text ("untrusted comment: ..." and the key line) and its base64.
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // Signs `data`; the text of the .minisig file and its base64.
  std::string signature_file(std::span<const std::uint8_t> data, Mode mode = Mode::kPrehashed,
                             const std::string& trusted_comment = "timestamp:0\tfile:package");
  std::string sign(std::span<const std::uint8_t> data, Mode mode = Mode::kPrehashed,
                   const std::string& trusted_comment = "timestamp:0\tfile:package");

  const std::filesystem::path& public_key_path() const { return public_key_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path public_key_;
  int signatures_ = 0;
};

}  // namespace velmora::test
