// Asset lookup: the fallback rule, percent-decoding, corrupt streams and media types against
// small sets compressed here, then the set and icon the build embedded from app/ and
// host/icons/icon.png, checked against independent tools (openssl, ImageMagick).
#include "assets/asset_set.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velmora::assets {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters one for one, so fixture text and decompressed asset bytes compare
// directly.
Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Compresses with the encoder's worst-case size bound as the buffer. EXPECT_EQ is used because
// gtest's ASSERT_ macros can only appear in functions returning void, so a failed encode marks the
// test failed and still returns.
Bytes brotli(const Bytes& input, int quality = BROTLI_MAX_QUALITY) {
  // Starts as the upper bound; the encoder overwrites it with the bytes actually written, and the
  // resize below trims the buffer to that.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  Bytes out(size);
  EXPECT_EQ(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                  input.data(), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// An asset set over entries built at test time; it owns the keys and streams the entries
// point into.
class FixtureSet {
 public:
  // Stores `text` compressed under `key`.
  FixtureSet& add(std::string key, std::string_view text) {
    // Text entries are compressed at maximum quality; add_raw is the way to store a corrupt or
    // differently compressed stream.
    return add_raw(std::move(key), brotli(to_bytes(text)));
  }
  // Stores `stream` as it is, compressed or not.
  FixtureSet& add_raw(std::string key, Bytes stream) {
    // Each key and stream sits in its own heap object, so the entries that point into them stay
    // valid when these outer vectors grow on later adds.
    keys_.push_back(std::make_unique<std::string>(std::move(key)));
    streams_.push_back(std::make_unique<Bytes>(std::move(stream)));
    return *this;
  }
  // Clears and rebuilds the entries on every call, so building twice never lists a key twice. The
  // entries point into this fixture, so each test declares the fixture before the set and keeps it
  // alive. The hash string is what script_hash() returns.
  AssetSet build() {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({*keys_[i], *streams_[i]});
    return AssetSet(entries_, "'sha256-fixture'");
  }

 private:
  std::vector<std::unique_ptr<std::string>> keys_;
  std::vector<std::unique_ptr<Bytes>> streams_;
  std::vector<EmbeddedEntry> entries_;
};

// A miss renders as "<nothing>", so a comparison against expected text fails readably instead of
// dereferencing an empty optional.
std::string text_of(const std::optional<Asset>& asset) {
  return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : "<nothing>";
}

// The keys are picked to test each branch: "/both" has all three fallback candidates,
// "/../secret.txt" is stored but must stay unreachable, and "/styles.css/index.html" shows that an
// exact key wins over its index fallback.
FixtureSet page_fixture() {
  FixtureSet set;
  set.add("/index.html", "document")
      .add("/styles.css", "stylesheet")
      .add("/renderer.js", "script")
      .add("/about.html", "about page")
      .add("/guide/index.html", "guide index")
      .add("/both", "both itself")
      .add("/both.html", "both.html")
      .add("/both/index.html", "both/index.html")
      .add("/html-or-index.html", "html-or-index.html")
      .add("/html-or-index/index.html", "html-or-index/index.html")
      .add("/a b.txt", "space")
      .add("/100%.txt", "literal percent")
      .add("/50%2.txt", "short escape")
      .add("/q?x.txt", "question mark")
      .add("/assets/icon.png", "png")
      .add("/../secret.txt", "must stay unreachable")
      .add("/styles.css/index.html", "never reached: the path itself answers first");
  return set;
}

// Each case checks the resolved key, the decompressed text, and that the media type follows the
// key rather than the request, so "/" yields text/html through "/index.html".
TEST(AssetLookup, ResolvesRequestPathsByTheFallbackRule) {
  FixtureSet fixture = page_fixture();
  const AssetSet set = fixture.build();
  struct Case {
    std::string_view request;
    std::string_view key;
    std::string_view text;
  };
  // Trace for "/about/": the trailing "/" is dropped, "/about" is not a key, and "/about.html" is.
  // "/about-us" misses all three candidates and falls to the document.
  const Case cases[] = {
      // The document.
      {"", "/index.html", "document"},
      {"/", "/index.html", "document"},
      {"/index.html", "/index.html", "document"},
      {"/?lang=en", "/index.html", "document"},
      // A key answers itself, with or without the leading or one trailing "/".
      {"/styles.css", "/styles.css", "stylesheet"},
      {"styles.css", "/styles.css", "stylesheet"},
      {"/styles.css/", "/styles.css", "stylesheet"},
      // Then the path + ".html", then the path + "/index.html", in that order.
      {"/about", "/about.html", "about page"},
      {"/about/", "/about.html", "about page"},
      {"/guide", "/guide/index.html", "guide index"},
      {"/guide/", "/guide/index.html", "guide index"},
      {"/both", "/both", "both itself"},
      {"/html-or-index", "/html-or-index.html", "html-or-index.html"},
      // Anything else is the document, after the three misses.
      {"/about-us", "/index.html", "document"},
      {"/assets/", "/index.html", "document"},
      {"/nested/missing/page.js", "/index.html", "document"},
      // A query or fragment is not part of the name.
      {"/styles.css?v=2", "/styles.css", "stylesheet"},
      {"/styles.css#top", "/styles.css", "stylesheet"},
      {"/about?x#y", "/about.html", "about page"},
  };
  // SCOPED_TRACE names the request in every failure message inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const std::optional<Asset> asset = set.lookup(c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(text_of(asset), c.text);
    EXPECT_EQ(asset->mime_type, mime_type_for(c.key));
  }
}

// The cases require the query to be split off before decoding, so "%3F" becomes part of the name,
// and dot-dot or NUL to be rejected after decoding, so "%2E%2E" is caught as well.
TEST(AssetLookup, PercentDecodesTheRequestPath) {
  FixtureSet fixture = page_fixture();
  const AssetSet set = fixture.build();
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  const Case cases[] = {
      {"/styles%2Ecss", "/styles.css"},
      {"/styles%2ecss", "/styles.css"},
      {"/%73tyles.css", "/styles.css"},
      {"/styles.css%2F", "/styles.css"},
      {"/assets%2Ficon.png", "/assets/icon.png"},
      {"/a%20b.txt", "/a b.txt"},
      // An encoded "?" belongs to the name; only a literal one starts a query.
      {"/q%3Fx.txt", "/q?x.txt"},
      // A "%" without two hex digits after it is taken literally.
      {"/100%.txt", "/100%.txt"},
      {"/50%2.txt", "/50%2.txt"},
      {"/about%zz", "/index.html"},
      // Dot-dot segments and NUL never reach a key, encoded or not.
      {"/../secret.txt", "/index.html"},
      {"/%2E%2E/secret.txt", "/index.html"},
      {"/..%2Fsecret.txt", "/index.html"},
      {"/styles.css%00", "/index.html"},
      {"/styles.css%00.png", "/index.html"},
  };
  // Only the key is compared here; the content and type checks are in the fallback test.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const std::optional<Asset> asset = set.lookup(c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.key);
  }
}

// A stream that fails to decompress is a miss for get, and lookup goes on to the next candidate,
// "/styles.css.html", rather than jumping straight to the document.
TEST(AssetLookup, StreamThatDoesNotDecompressIsAMissAndTheFallbackGoesOn) {
  const Bytes good = brotli(to_bytes(std::string(5000, 'x') + "stylesheet"));
  // Dropping the last two bytes leaves an incomplete stream; appending one zero byte tests that
  // data after a finished stream is also refused.
  Bytes truncated(good.begin(), good.end() - 2);
  Bytes trailing = good;
  trailing.push_back(0);
  const std::pair<std::string_view, Bytes> corruptions[] = {
      {"garbage", to_bytes("not brotli at all")},
      {"truncated", truncated},
      {"stray byte after the stream", trailing},
      {"empty", {}},
  };
  for (const auto& [name, stream] : corruptions) {
    SCOPED_TRACE(std::string(name));
    FixtureSet fixture;
    fixture.add("/index.html", "document")
        .add_raw("/styles.css", stream)
        .add("/styles.css.html", "styles.css.html");
    const AssetSet set = fixture.build();
    EXPECT_FALSE(set.get("/styles.css").has_value());
    const std::optional<Asset> asset = set.lookup("/styles.css");
    ASSERT_TRUE(asset.has_value());
    // The ".html" candidate answers, which shows the corrupt exact key was skipped and not served.
    EXPECT_EQ(asset->key, "/styles.css.html");
  }
}

// Without a usable "/index.html" there is nothing to fall back to, so fallback requests give
// nothing while exact keys still answer.
TEST(AssetLookup, NothingWhenTheDocumentIsMissingOrCorrupt) {
  FixtureSet missing;
  missing.add("/styles.css", "stylesheet");
  const AssetSet without_document = missing.build();
  EXPECT_FALSE(without_document.lookup("/").has_value());
  EXPECT_FALSE(without_document.lookup("").has_value());
  EXPECT_FALSE(without_document.lookup("/about").has_value());
  EXPECT_EQ(text_of(without_document.lookup("/styles.css")), "stylesheet");

  FixtureSet corrupt;
  // Four 0xff bytes are not a valid stream, so the document exists but cannot be decoded.
  corrupt.add_raw("/index.html", to_bytes("\xff\xff\xff\xff"));
  EXPECT_FALSE(corrupt.build().lookup("/").has_value());

  // An empty set misses even the root request.
  FixtureSet empty;
  EXPECT_FALSE(empty.build().lookup("/").has_value());
}

// Changing the bytes of one result must not show up in the next lookup of the same key.
TEST(AssetLookup, EachLookupDecompressesIntoItsOwnBuffer) {
  FixtureSet fixture;
  fixture.add("/index.html", "document");
  const AssetSet set = fixture.build();
  std::optional<Asset> first = set.lookup("/");
  ASSERT_TRUE(first.has_value());
  first->bytes[0] = 'X';
  EXPECT_EQ(text_of(set.lookup("/")), "document");
}

TEST(AssetLookup, LargeStreamsDecompressWhileBombsAreRefused) {
  // Beyond the first output buffer: the buffer has to grow several times.
  Bytes large(3 << 20);
  // Multiplying by 7 and truncating to a byte gives a repeating but non-constant pattern over 3
  // MiB (3,145,728 bytes).
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  // Far beyond anything the page carries; a few hundred compressed bytes.
  const Bytes bomb(std::size_t{65} << 20, 0);
  FixtureSet fixture;
  fixture.add("/index.html", "document")
      .add_raw("/large.bin", brotli(large, 5))
      .add_raw("/bomb.bin", brotli(bomb, 1));
  const AssetSet set = fixture.build();
  // The 3 MiB stream has to come back whole while the 65 MiB one is refused, so any output limit
  // must lie between those sizes.
  EXPECT_EQ(set.get("/large.bin"), large);
  EXPECT_FALSE(set.get("/bomb.bin").has_value());
  // A refused stream is a miss like any other, so the fallback ends at the document.
  EXPECT_EQ(set.lookup("/bomb.bin").value().key, "/index.html");
}

// get does no normalising, decoding or fallback: the slashless form, the trailing slash, the "%2E"
// form, the extensionless form and "/" all miss.
TEST(AssetLookup, GetTakesTheKeyExactly) {
  FixtureSet fixture = page_fixture();
  const AssetSet set = fixture.build();
  ASSERT_TRUE(set.get("/styles.css").has_value());
  EXPECT_FALSE(set.get("styles.css").has_value());
  EXPECT_FALSE(set.get("/styles.css/").has_value());
  EXPECT_FALSE(set.get("/styles%2Ecss").has_value());
  EXPECT_FALSE(set.get("/about").has_value());
  EXPECT_FALSE(set.get("/").has_value());
  EXPECT_EQ(set.script_hash(), "'sha256-fixture'");
}

// The cases show that only the last extension of the last path segment counts ("/archive.tar.gz",
// "/dir.css/file"), that case is ignored ("/INDEX.HTML"), and that no extension or an empty one
// gives application/octet-stream.
TEST(MediaTypes, FromTheKeysExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/renderer.js", "text/javascript"},
      {"/assets/trayIconTemplate@2x.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/fonts/crimson-pro.woff2", "font/woff2"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/OFL.txt", "text/plain"},
      {"/INDEX.HTML", "text/html"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.css/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    EXPECT_EQ(mime_type_for(key), type) << key;
  }
}

// --- The set and icon the build embedded ---

const fs::path kAppDir = fs::path(VELMORA_SOURCE_DIR) / "app";

// Reads the whole file in binary mode; the extra parentheses keep the declaration from parsing as
// a function. A file that cannot be opened yields an empty vector.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Using pclose as the deleter closes the pipe and waits for the command on every return path,
// assertion failures included.
struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// Standard output of a shell command; the command names only paths of this repository.
std::string command_output(const std::string& command) {
  // If popen fails the result is empty, and the callers' size checks report that as the tool
  // failing.
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// Each regular file under app/ is keyed as "/" plus its path relative to app/ with forward
// slashes, and must come back under that exact key with identical bytes.
TEST(EmbeddedAssets, EveryFileOfTheAppFolderComesBackByteForByte) {
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kAppDir)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + entry.path().lexically_relative(kAppDir).generic_string();
    SCOPED_TRACE(key);
    const std::optional<Asset> asset = embedded_assets().lookup(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, key);
    EXPECT_EQ(asset->bytes, read_file(entry.path()));
    ++files;
  }
  // Guards against an empty or missing folder passing without a single check.
  EXPECT_GT(files, 0);
}

TEST(EmbeddedAssets, ServesTheDocumentStylesheetAndUnknownPaths) {
  const Bytes document = read_file(kAppDir / "index.html");
  // The empty request, the root and two unknown paths all have to land on the document itself.
  for (std::string_view request : {"", "/", "/about", "/about/index"}) {
    SCOPED_TRACE(std::string(request));
    const std::optional<Asset> asset = embedded_assets().lookup(request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, "/index.html");
    EXPECT_EQ(asset->mime_type, "text/html");
    EXPECT_EQ(asset->bytes, document);
  }
  // The trailing-slash and encoded-dot forms have to reach the stylesheet through the embedded set
  // as well.
  for (std::string_view request : {"/styles.css/", "/styles%2Ecss"}) {
    const std::optional<Asset> asset = embedded_assets().lookup(request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, "/styles.css") << request;
    EXPECT_EQ(asset->mime_type, "text/css");
    EXPECT_EQ(asset->bytes, read_file(kAppDir / "styles.css"));
  }
}

TEST(EmbeddedAssets, TrayTemplateImageIsA36PixelPng) {
  const std::optional<Asset> asset = embedded_assets().lookup("/assets/trayIconTemplate@2x.png");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->mime_type, "image/png");
  const Bytes& png = asset->bytes;
  // 33 bytes hold the 8-byte signature and the whole IHDR chunk: 4 length, 4 type, 13 data and 4
  // CRC bytes.
  ASSERT_GE(png.size(), 33u);
  const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::memcmp(png.data(), magic, sizeof magic), 0);
  // IHDR starts at offset 12, after the signature and the 4-byte length, so width sits at 16,
  // height at 20, bit depth at 24 and colour type at 25.
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  // Reads a big-endian 32-bit value, the byte order PNG uses.
  const auto be32 = [&png](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 36u);  // width
  EXPECT_EQ(be32(20), 36u);  // height
  EXPECT_EQ(png[24], 8);     // bit depth
  EXPECT_EQ(png[25], 6);     // colour type: RGBA
}

TEST(EmbeddedAssets, ScriptHashIsTheSha256OfThePageScript) {
  const fs::path script = kAppDir / "renderer.js";
  const std::string digest =
      command_output("openssl dgst -sha256 -binary '" + script.string() + "' | openssl base64 -A");
  ASSERT_EQ(digest.size(), 44u) << "openssl failed";
  EXPECT_EQ(embedded_assets().script_hash(), "'sha256-" + digest + "'");
  // 53 is the 44 digest characters plus the 8 characters of "'sha256-" and the closing quote.
  EXPECT_EQ(embedded_assets().script_hash().size(), 53u);
}

TEST(EmbeddedIcon, IsTheIconsPixelsAsStraightRgba) {
  const std::span<const std::uint8_t> rgba = embedded_icon_rgba();
  // 4,194,304 bytes is 1024 by 1024 pixels at 4 bytes each, which the next line ties to kIconSize.
  ASSERT_EQ(rgba.size(), 4'194'304u);
  ASSERT_EQ(rgba.size(), std::size_t{kIconSize} * kIconSize * 4);
  // ImageMagick decodes the same file independently; the bytes must agree exactly, which
  // also pins the channel order and that alpha is not premultiplied.
  const fs::path icon = fs::path(VELMORA_SOURCE_DIR) / "host/icons/icon.png";
  // Asks ImageMagick for raw 8-bit RGBA on standard output with no header, the layout
  // embedded_icon_rgba is compared against.
  const std::string decoded = command_output("convert '" + icon.string() + "' -depth 8 rgba:-");
  ASSERT_EQ(decoded.size(), rgba.size()) << "convert failed";
  EXPECT_EQ(std::memcmp(decoded.data(), rgba.data(), rgba.size()), 0);
}

}  // namespace
}  // namespace velmora::assets
