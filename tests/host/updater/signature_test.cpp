// minisign verification against signatures made by the real `minisign` tool.
#include "updater/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/minisign_tool.h"

namespace velmora::updater {
namespace {

using test::base64_encode;
using test::MinisignTool;
using Mode = MinisignTool::Mode;
using Bytes = std::vector<std::uint8_t>;

// The exact messages verify_signature reports; the tests compare against them with EXPECT_EQ, so
// any change to the wording must be made here too.
constexpr const char* kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kVerificationFailed = "The signature verification failed";
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";

// Deterministic package contents: byte i is (i * 7 + i / 251) truncated to 8 bits. For example, i
// = 1 gives 7, and i = 251 gives 1758 mod 256 = 222. The i / 251 term shifts the pattern every 251
// bytes, so bytes 256 apart never match. A size of 0 gives an empty package.
Bytes package_bytes(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

// Splits on '\n' and drops the newline itself, with no '\r' stripping. A final newline adds no
// empty last line: "a\nb\n" gives {"a", "b"}, "a\n\nb" keeps the empty middle line, and "" gives
// no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    // On the last line nl is npos, so nl - start wraps to a huge count and substr takes the rest
    // of the text.
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Writes eol after every line, the last one included, so join_lines(lines_of(f)) gives back f when
// f ends with '\n'. Passing "\r\n" turns a file into CRLF form.
std::string join_lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// Decoded output is never longer than its base64 text, so a buffer of that size is enough. The
// original variant with no ignored characters refuses stray characters. EXPECT rather than ASSERT
// lets a test carry on after a bad line, with the failure recorded.
Bytes decode(const std::string& b64) {
  Bytes out(b64.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Rewrites one base64 line of a minisign file with `edit` applied to its decoded bytes.
std::string edit_line(const std::string& file, std::size_t line,
                      const std::function<void(Bytes&)>& edit) {
  auto lines = lines_of(file);
  // lines.at throws std::out_of_range when the file has fewer lines than asked for.
  auto bytes = decode(lines.at(line));
  edit(bytes);
  lines.at(line) = base64_encode(bytes);
  // The rewritten file always uses '\n' line endings and ends with one, whatever the input used.
  return join_lines(lines);
}

// Two key pairs are made once for the whole suite and shared by every test. other_key_ only signs
// the "foreign key" cases.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MinisignTool::available()) return;  // each test then fails in SetUp
    key_ = std::make_unique<MinisignTool>();
    other_key_ = std::make_unique<MinisignTool>();
  }
  static void TearDownTestSuite() {
    key_.reset();
    other_key_.reset();
  }
  void SetUp() override {
    // Real signatures are what these tests are about: without the tool they fail, never pass.
    if (!key_) GTEST_FAIL() << "minisign is not installed (scripts/install-deps.sh installs it)";
  }

  static std::unique_ptr<MinisignTool> key_;
  static std::unique_ptr<MinisignTool> other_key_;
};
// Out-of-class definitions of the static members; they start null until SetUpTestSuite fills them.
std::unique_ptr<MinisignTool> SignatureTest::key_;
std::unique_ptr<MinisignTool> SignatureTest::other_key_;

TEST_F(SignatureTest, AcceptsRealSignatures) {
  struct Case {
    const char* name;
    std::size_t size;
    Mode mode;
    const char* trusted_comment;
    const char* eol;
  };
  // Covers both signing modes, an empty package, UTF-8 bytes in the signed comment and CRLF line
  // endings. The 3 MiB case is 3145728 + 17 = 3145745 bytes.
  const Case cases[] = {
      {"prehashed", 4096, Mode::kPrehashed, "timestamp:1700000000\tfile:app.tar.gz", "\n"},
      {"legacy", 4096, Mode::kLegacy, "timestamp:1700000000\tfile:app.tar.gz", "\n"},
      // Larger than the slices the digest is fed in, and not a multiple of them.
      {"prehashed, 3 MiB", (3 << 20) + 17, Mode::kPrehashed, "big", "\n"},
      {"empty package", 0, Mode::kPrehashed, "empty", "\n"},
      {"non-ASCII trusted comment", 100, Mode::kPrehashed, "Velmora \xc3\xa9t\xc3\xa9 1.2.0", "\n"},
      {"CRLF line endings", 100, Mode::kLegacy, "crlf", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = package_bytes(c.size);
    const auto file = key_->signature_file(data, c.mode, c.trusted_comment);
    // verify_signature takes the whole signature file as base64 text, so the file is first
    // re-joined with the case's line ending and then encoded.
    const auto sig = base64_encode(join_lines(lines_of(file), c.eol));
    const auto status = verify_signature(data, sig, key_->public_key_base64());
    // gtest evaluates the streamed message only when the check fails, so error() is called only on
    // a failed status.
    EXPECT_TRUE(status.ok()) << status.error().message;
  }
}

TEST_F(SignatureTest, DecodesThePublicKeyFile) {
  const auto key = decode_public_key(key_->public_key_base64());
  ASSERT_TRUE(key.ok()) << key.error().message;
  const auto raw = decode(lines_of(key_->public_key_file()).at(1));
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_TRUE(std::equal(key->key_id.begin(), key->key_id.end(), raw.begin() + 2));
  EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), raw.begin() + 10));
}

// Each case gets a fresh copy of the package and a genuine signature file, changes one thing, and
// must fail with its listed message. A null message means the result must still verify.
TEST_F(SignatureTest, RejectsTamperingAndForeignKeys) {
  const Bytes data = package_bytes(10000);
  const auto pub = key_->public_key_base64();

  struct Case {
    const char* name;
    Mode mode;
    // Returns the data and signature file text to verify, given the genuine ones.
    std::function<std::pair<Bytes, std::string>(Bytes, std::string)> tamper;
    const char* expected;
  };
  const Case cases[] = {
      {"signed with another key", Mode::kPrehashed,
       [&](Bytes d, std::string) {
         // The genuine file is ignored, and the same bytes are signed with the other key pair. The
         // key id in that file then differs from the given key, which is reported as
         // kDifferentKey.
         auto f = other_key_->signature_file(d);
         return std::pair{d, f};
       },
       kDifferentKey},
      {"key id changed in the signature", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         // Byte 2 of the signature line is the first key id byte, after the 2 algorithm bytes.
         // Flipping one bit there is enough to make the key id differ from the key's.
         return std::pair{d, edit_line(f, 1, [](Bytes& b) { b[2] ^= 1; })};
       },
       kDifferentKey},
      {"package byte flipped (prehashed)", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         // Flips one bit in the middle of the 10000-byte package, which changes its digest.
         d[5000] ^= 0x01;
         return std::pair{d, f};
       },
       kVerificationFailed},
      {"package byte flipped (legacy)", Mode::kLegacy,
       [](Bytes d, std::string f) {
         // In legacy mode the raw package is signed, so even its top bit at the very end must be
         // covered.
         d.back() ^= 0x80;
         return std::pair{d, f};
       },
       kVerificationFailed},
      {"package truncated", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         // Dropping one byte checks that the package's length is covered, not just a prefix.
         d.pop_back();
         return std::pair{d, f};
       },
       kVerificationFailed},
      {"signature byte flipped", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         // Offset 40 falls inside the signature proper, which starts after 2 algorithm bytes and 8
         // key id bytes.
         return std::pair{d, edit_line(f, 1, [](Bytes& b) { b[40] ^= 0x04; })};
       },
       kVerificationFailed},
      {"legacy signature relabelled as prehashed", Mode::kLegacy,
       [](Bytes d, std::string f) {
         // Writing 'D' as the second algorithm byte relabels a legacy signature as prehashed. The
         // marker is still known, so the result is a failed verification rather than
         // kUnexpectedAlgorithm.
         return std::pair{d, edit_line(f, 1, [](Bytes& b) { b[1] = 'D'; })};
       },
       kVerificationFailed},
      {"trusted comment changed", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         auto lines = lines_of(f);
         lines.at(2).back() ^= 0x01;
         return std::pair{d, join_lines(lines)};
       },
       kVerificationFailed},
      {"trusted comment extended", Mode::kLegacy,
       [](Bytes d, std::string f) {
         auto lines = lines_of(f);
         // A trailing space already makes verification fail, so the comment is checked as written,
         // without trimming.
         lines.at(2) += " ";
         return std::pair{d, join_lines(lines)};
       },
       kVerificationFailed},
      {"global signature byte flipped", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         return std::pair{d, edit_line(f, 3, [](Bytes& b) { b[63] ^= 0x10; })};
       },
       kVerificationFailed},
      {"untrusted comment changed (not signed)", Mode::kPrehashed,
       [](Bytes d, std::string f) {
         auto lines = lines_of(f);
         lines.at(0) = "untrusted comment: anything at all";
         return std::pair{d, join_lines(lines)};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The package is passed by value, so each case's changes leave the shared data untouched.
    auto [d, f] = c.tamper(data, key_->signature_file(data, c.mode));
    const auto status = verify_signature(d, base64_encode(f), pub);
    if (c.expected == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      // ASSERT ends the whole test at the first wrongly accepted case.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, c.expected);
    }
  }
}

TEST_F(SignatureTest, RejectsMalformedInputWithItsOwnText) {
  const Bytes data = package_bytes(64);
  // good_file is signed in the tool's default mode. All the malformed cases below are built from
  // it or from the key file.
  const auto good_file = key_->signature_file(data);
  const auto good_sig = base64_encode(good_file);
  const auto good_key = key_->public_key_base64();
  const auto key_lines = lines_of(key_->public_key_file());
  const auto sig_lines = lines_of(good_file);

  struct Case {
    const char* name;
    std::string signature;  // base64
    std::string key;        // base64
    const char* expected;   // exact text, or a prefix ending in "*"
  };
  const auto prefix = [](const std::string& s, std::size_t n) { return s.substr(0, n); };
  // Only the trailing '*' of the expected field marks a prefix. The '*' in "RWQ*" and the '*' in
  // front of the signature line are literal characters that are not valid base64. The non-UTF-8
  // string is built with an explicit length of 6 so that its embedded NUL byte is kept.
  const Case cases[] = {
      // base64 layer
      {"signature not base64", "bm90IGEgc2ln!!!", good_key,
       "The signature is not valid base64: invalid character at offset 12"},
      {"signature base64 without padding", prefix(good_sig, good_sig.size() - 1), good_key,
       "The signature is not valid base64*"},
      {"signature empty", "", good_key, "The signature is not valid base64: it is empty"},
      {"key not base64", good_sig, "RWQ*", "The public key is not valid base64*"},
      // the key is checked before the signature, whatever is wrong with the latter
      {"bad key and bad signature", "???", "%%%", "The public key is not valid base64*"},
      {"signature not UTF-8", base64_encode(std::string("\xff\xfe\x00sig", 6)), good_key,
       "The signature text is not UTF-8 after base64 decoding*"},
      {"key not UTF-8", good_sig, base64_encode(std::string("\xc0\x80", 2)),
       "The public key is not UTF-8 text*"},
      // minisign file layer
      {"signature file of one line", base64_encode(sig_lines[0] + "\n"), good_key,
       kInvalidEncoding},
      {"signature without trusted comment line",
       base64_encode(join_lines({sig_lines[0], sig_lines[1]})), good_key, kInvalidEncoding},
      {"trusted comment prefix missing",
       base64_encode(join_lines({sig_lines[0], sig_lines[1], "comment: x", sig_lines[3]})),
       good_key, kInvalidEncoding},
      {"untrusted comment prefix missing",
       base64_encode(join_lines({"comment: x", sig_lines[1], sig_lines[2], sig_lines[3]})),
       good_key, kInvalidEncoding},
      {"signature line too short",
       base64_encode(edit_line(good_file, 1, [](Bytes& b) { b.pop_back(); })), good_key,
       kInvalidEncoding},
      {"global signature too long",
       base64_encode(edit_line(good_file, 3, [](Bytes& b) { b.push_back(0); })), good_key,
       kInvalidEncoding},
      {"signature line not base64",
       base64_encode(join_lines({sig_lines[0], "*" + sig_lines[1], sig_lines[2], sig_lines[3]})),
       good_key, kInvalidEncoding},
      {"extra line after the signature", base64_encode(good_file + "trailing\n"), good_key,
       kInvalidEncoding},
      {"key file of one line", good_sig, base64_encode(key_lines[1]), kInvalidEncoding},
      {"key line too long", good_sig,
       base64_encode(edit_line(key_->public_key_file(), 1, [](Bytes& b) { b.push_back(1); })),
       kInvalidEncoding},
      {"signature file given as the key", good_sig, good_sig, kInvalidEncoding},
      // algorithm markers
      {"unknown signature algorithm",
       base64_encode(edit_line(good_file, 1, [](Bytes& b) { b[0] = 'X'; })), good_key,
       kUnexpectedAlgorithm},
      {"unknown key algorithm", good_sig,
       base64_encode(edit_line(key_->public_key_file(), 1, [](Bytes& b) { b[1] = 'D'; })),
       kUnexpectedAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = verify_signature(data, c.signature, c.key);
    // Every case must fail. ASSERT ends the test at the first malformed input that is accepted.
    ASSERT_FALSE(status.ok());
    const std::string expected = c.expected;
    // For a prefix case the '*' is stripped, and the message must start with what is left.
    if (expected.ends_with('*')) {
      EXPECT_TRUE(status.error().message.starts_with(expected.substr(0, expected.size() - 1)))
          << status.error().message;
    } else {
      EXPECT_EQ(status.error().message, expected);
    }
  }
  // Surrounding whitespace, as a configuration value may carry, is not an error.
  EXPECT_TRUE(verify_signature(data, "\n " + good_sig + "\n", good_key + "\n").ok());
}

// The check as the download uses it: the digest fed piece by piece as the package arrives,
// the package itself asked for only by a legacy signature, the trusted comment handed back.
TEST_F(SignatureTest, VerifiesAStreamedPackageAndReturnsTheTrustedComment) {
  // The package is 1048576 + 333 = 1048909 bytes.
  const Bytes data = package_bytes((1 << 20) + 333);
  const auto pub = key_->public_key_base64();
  struct Case {
    const char* name;
    Mode mode;
    std::vector<std::size_t> pieces;  // sizes the package arrives in, the rest in one
    // Prehashed checks use only the digest; legacy checks need the whole package once.
    int expected_whole_calls;
  };
  // In the uneven case the pieces add up to 81927 bytes, and the final update gets the remaining
  // 966982. With no pieces the whole package goes in one call.
  const Case cases[] = {
      {"prehashed, uneven pieces", Mode::kPrehashed, {1, 16383, 65536, 7}, 0},
      {"prehashed, one piece", Mode::kPrehashed, {}, 0},
      {"legacy", Mode::kLegacy, {4096, 1}, 1},
  };
  const std::string comment = "timestamp:1700000000\tfile:app.tar.gz\tversion:1.2.0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageHasher hasher;
    std::size_t offset = 0;
    for (std::size_t piece : c.pieces) {
      hasher.update(std::span(data).subspan(offset, piece));
      offset += piece;
    }
    // The rest of the package, from offset to the end, in one call.
    hasher.update(std::span(data).subspan(offset));
    int whole_calls = 0;
    // Counts how often the verifier asks for the whole package. Each call writes the package to a
    // new temporary file and maps it. Any error is passed back as the callback's result.
    const WholePackage whole = [&]() -> Result<std::unique_ptr<MappedPackage>> {
      ++whole_calls;
      auto file = PackageFile::create(std::filesystem::temp_directory_path());
      if (!file) return file.error();
      if (auto written = file->write(data); !written) return written.error();
      return file->map();
    };
    const auto verified = verify_package_signature(
        hasher.digest(), whole, base64_encode(key_->signature_file(data, c.mode, comment)), pub);
    ASSERT_TRUE(verified.ok()) << verified.error().message;
    // The returned comment must match exactly, tabs included.
    EXPECT_EQ(*verified, comment);
    EXPECT_EQ(whole_calls, c.expected_whole_calls);
  }

  // A digest of other bytes fails; so does a legacy check whose package cannot be seen.
  PackageHasher other;
  other.update(package_bytes(10));
  const WholePackage unused = []() -> Result<std::unique_ptr<MappedPackage>> {
    return make_error("not needed");
  };
  // The digest of the wrong bytes is reported as kVerificationFailed, not as the callback's error.
  const auto wrong = verify_package_signature(other.digest(), unused,
                                              base64_encode(key_->signature_file(data)), pub);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, kVerificationFailed);
  PackageHasher hasher;
  hasher.update(data);
  // The digest is right, but a legacy signature needs the whole package. The callback's error
  // message comes back unchanged as the result.
  const auto unseen = verify_package_signature(
      hasher.digest(), unused, base64_encode(key_->signature_file(data, Mode::kLegacy)), pub);
  ASSERT_FALSE(unseen.ok());
  EXPECT_EQ(unseen.error().message, "not needed");
}

TEST(SignedVersionTest, BindsOnlyAVersionField) {
  struct Case {
    const char* comment;
    const char* error;  // nullptr: accepted for the offered 1.2.0
  };
  // Only a field named exactly "version" binds the offered version; names that merely contain it,
  // or differ in case, are ignored. Surrounding spaces are allowed. With two version fields the
  // later one decides, as the 1.2.1 case shows. A comment with no version field passes.
  const Case cases[] = {
      {"", nullptr},
      {"timestamp:1\tfile:p", nullptr},
      {"timestamp:1\tfile:p\tversion:1.2.0", nullptr},
      {"version:1.2.0", nullptr},
      {"version:vv1.2.0", nullptr},
      {"  version:1.2.0  ", nullptr},
      {"myversion:1.1.0\tversion_old:1.1.0\tVersion:1.1.0", nullptr},
      {"file:version:1.1.0", nullptr},
      {"version:1.1.0",
       "The update package was signed for version 1.1.0, not for the offered version 1.2.0"},
      {"version:1.2",
       "The update package's signature names the version `1.2`, which is not a semantic version"},
      {"version:1.2.0\tversion:1.2.1",
       "The update package was signed for version 1.2.1, not for the offered version 1.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Every case is checked against the offered version "1.2.0".
    const auto status = check_signed_version(c.comment, "1.2.0");
    if (!c.error) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::updater
