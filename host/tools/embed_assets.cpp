// velmora_embed: the build step that carries the page and the window icon inside the
// executable.
//
//   velmora_embed --app <app dir> --icon <icon.png> --out-dir <dir>
//
// writes into <dir>:
//   embedded_assets.cpp  every regular file under <app dir>, Brotli-compressed (quality 11)
//                        into a sorted table keyed by "/" + its path inside <app dir>; the
//                        hash "'sha256-<base64>'" of the page script renderer.js; and the
//                        definitions of embedded_assets() and embedded_icon_rgba()
//   icon.rgba            the icon decoded to 1024 x 1024 straight RGBA, 8 bits a channel
//   embedded_icon.S      includes icon.rgba into .rodata under the symbols read by
//                        embedded_icon_rgba()
// The output depends only on the inputs (sorted walk, no dates), so rebuilds are
// reproducible. Any problem ends the tool with one line on standard error and status 1,
// which fails the build rather than shipping an executable with a page missing.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

namespace fs = std::filesystem;

namespace {

using velmora::Error;
using velmora::make_error;
using velmora::Result;
using velmora::Status;
using Bytes = std::vector<std::uint8_t>;

constexpr int kIconSize = 1024;
constexpr std::size_t kIconBytes = std::size_t{kIconSize} * kIconSize * 4;
constexpr std::string_view kScriptFile = "renderer.js";

struct Options {
  fs::path app_dir;
  fs::path icon;
  fs::path out_dir;
};

struct FileEntry {
  std::string key;  // "/" + path inside the app folder, "/" separated
  fs::path path;
};

Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return make_error("missing value after " + std::string(flag));
    const fs::path value = argv[++i];
    if (flag == "--app") {
      options.app_dir = value;
    } else if (flag == "--icon") {
      options.icon = value;
    } else if (flag == "--out-dir") {
      options.out_dir = value;
    } else {
      return make_error("unknown option " + std::string(flag));
    }
  }
  if (options.app_dir.empty() || options.icon.empty() || options.out_dir.empty()) {
    return make_error("usage: velmora_embed --app <dir> --icon <icon.png> --out-dir <dir>");
  }
  return options;
}

Result<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path.string());
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

// Writes next to the target and renames, so an interrupted build never leaves a
// half-written file that a later build would take as up to date.
Status write_file(const fs::path& path, std::string_view text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("cannot create " + temporary.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return make_error("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return make_error("cannot replace " + path.string() + ": " + ec.message());
  return {};
}

// A key becomes a C++ string literal and a request path; control characters have no
// business in either, so such a file name stops the build instead of being mangled.
Status check_key(const std::string& key) {
  for (const unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) {
      return make_error("file name with a control character under the app folder: " + key);
    }
  }
  return {};
}

// Every regular file below app_dir, sorted by key. Symbolic links and special files are
// refused: a link could pull a file from outside the page folder into the executable.
Result<std::vector<FileEntry>> collect_files(const fs::path& app_dir) {
  std::error_code ec;
  if (!fs::is_directory(app_dir, ec)) {
    return make_error("the app folder " + app_dir.string() + " is not a directory");
  }
  std::vector<FileEntry> files;
  fs::recursive_directory_iterator it(app_dir, fs::directory_options::none, ec);
  if (ec) return make_error("cannot list " + app_dir.string() + ": " + ec.message());
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return make_error("cannot stat " + entry.path().string() + ": " + ec.message());
    if (fs::is_directory(status)) continue;
    if (fs::is_symlink(status)) {
      return make_error(entry.path().string() +
                        " is a symbolic link; put the file itself in the app folder");
    }
    if (!fs::is_regular_file(status)) {
      return make_error(entry.path().string() + " is not a regular file");
    }
    const std::string key = "/" + entry.path().lexically_relative(app_dir).generic_string();
    if (Status checked = check_key(key); !checked) return checked.error();
    files.push_back({key, entry.path()});
  }
  if (ec) return make_error("cannot list " + app_dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.key < b.key; });
  return files;
}

Result<Bytes> brotli_compress(const Bytes& input, const std::string& key) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) return make_error(key + " is too large to compress");
  Bytes output(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            input.size(), input.data(), &size, output.data()) != BROTLI_TRUE) {
    return make_error("Brotli compression of " + key + " failed");
  }
  output.resize(size);
  return output;
}

std::string script_hash(const Bytes& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script.data(), script.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

// Every byte outside printable ASCII, and the quote, backslash and question mark (which
// could start a trigraph in older dialects), as a three-digit octal escape: unlike \x, an
// octal escape cannot swallow the characters that follow it.
std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '?') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A GNU assembler string: only the quote and backslash need escaping; a line break would end
// the directive, so such a path is refused.
Result<std::string> asm_string_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n' || c == '\r') return make_error("line break in the output path " + text);
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void append_hex_array(std::ostringstream& out, const std::string& name, const Bytes& bytes) {
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n    ";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out << hex << (i % 16 == 15 || i + 1 == bytes.size() ? "" : " ");
  }
  out << "\n};\n";
}

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectDeleter>;
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Decodes the icon to exactly 1024 x 1024 straight RGBA; an image without alpha gains an
// opaque channel. Any other size is refused rather than scaled, so the picture shipped is
// the one drawn.
Result<Bytes> decode_icon(const fs::path& path) {
  GError* raw_error = nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &raw_error));
  std::unique_ptr<GError, GErrorDeleter> error(raw_error);
  if (!pixbuf) {
    return make_error("cannot decode the icon " + path.string() + ": " +
                      (error ? error->message : "unknown error"));
  }
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  if (width != kIconSize || height != kIconSize) {
    return make_error("the icon " + path.string() + " is " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels; it must be 1024 x 1024");
  }
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
    return make_error("the icon " + path.string() + " cannot be converted to 8-bit RGBA");
  }
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    pixbuf.reset(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return make_error("cannot add an alpha channel to the icon " + path.string());
  }
  if (gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return make_error("the icon " + path.string() + " cannot be converted to 8-bit RGBA");
  }
  // Rows of a pixbuf may be padded; copy each row's pixels only.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  constexpr std::size_t row_bytes = std::size_t{kIconSize} * 4;
  Bytes rgba;
  rgba.reserve(kIconBytes);
  for (int y = 0; y < kIconSize; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    rgba.insert(rgba.end(), row, row + row_bytes);
  }
  return rgba;
}

Result<std::string> icon_assembly(const fs::path& rgba_path) {
  Result<std::string> literal = asm_string_literal(fs::absolute(rgba_path).string());
  if (!literal) return literal.error();
  std::ostringstream out;
  out << "/* Generated by velmora_embed: the window icon's RGBA pixels. Do not edit. */\n"
      << "    .section .rodata\n"
      << "    .balign 16\n"
      << "    .globl velmora_icon_rgba\n"
      << "    .hidden velmora_icon_rgba\n"
      << "    .type velmora_icon_rgba, %object\n"
      << "velmora_icon_rgba:\n"
      << "    .incbin " << *literal << "\n"
      << "    .size velmora_icon_rgba, . - velmora_icon_rgba\n"
      << "    .balign 8\n"
      << "    .globl velmora_icon_rgba_size\n"
      << "    .hidden velmora_icon_rgba_size\n"
      << "    .type velmora_icon_rgba_size, %object\n"
      << "velmora_icon_rgba_size:\n"
      << "    .quad " << kIconBytes << "\n"
      << "    .size velmora_icon_rgba_size, 8\n"
      << "/* No executable stack for the objects this one is linked with. */\n"
      << "    .section .note.GNU-stack,\"\",%progbits\n";
  return out.str();
}

Result<std::string> assets_source(const std::vector<FileEntry>& files, const fs::path& app_dir,
                                  std::string& hash) {
  std::ostringstream arrays;
  std::ostringstream table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<Bytes> raw = read_file(files[i].path);
    if (!raw) return raw.error();
    if (files[i].key == "/" + std::string(kScriptFile)) hash = script_hash(*raw);
    Result<Bytes> compressed = brotli_compress(*raw, files[i].key);
    if (!compressed) return compressed.error();
    const std::string name = "kAsset" + std::to_string(i);
    arrays << "// " << cpp_string_literal(files[i].key) << ": " << raw->size() << " bytes, "
           << compressed->size() << " compressed\n";
    append_hex_array(arrays, name, *compressed);
    table << "    EmbeddedEntry{" << cpp_string_literal(files[i].key) << ", " << name << "},\n";
  }
  if (hash.empty()) {
    std::fprintf(stderr, "velmora_embed: warning: %s has no %s; the script hash is empty\n",
                 app_dir.c_str(), std::string(kScriptFile).c_str());
  }

  std::ostringstream out;
  out << "// Generated by velmora_embed from the app folder and the window icon. Do not edit.\n"
      << "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <span>\n\n"
      << "#include \"assets/asset_set.h\"\n\n"
      << "extern \"C\" const std::uint8_t velmora_icon_rgba[];\n"
      << "extern \"C\" const std::uint64_t velmora_icon_rgba_size;\n\n"
      << "namespace velmora::assets {\nnamespace {\n\n"
      << arrays.str() << "\n"
      << "// Sorted by key.\n"
      << "constexpr std::array<EmbeddedEntry, " << files.size() << "> kEntries{{\n"
      << table.str() << "}};\n\n"
      << "constexpr char kScriptHash[] = " << cpp_string_literal(hash) << ";\n\n"
      << "}  // namespace\n\n"
      << "const AssetSet& embedded_assets() {\n"
      << "  static const AssetSet set(kEntries, kScriptHash);\n"
      << "  return set;\n}\n\n"
      << "std::span<const std::uint8_t> embedded_icon_rgba() {\n"
      << "  return {velmora_icon_rgba, static_cast<std::size_t>(velmora_icon_rgba_size)};\n}\n\n"
      << "}  // namespace velmora::assets\n";
  return out.str();
}

Status run(const Options& options) {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  if (ec) return make_error("cannot create " + options.out_dir.string() + ": " + ec.message());

  Result<std::vector<FileEntry>> files = collect_files(options.app_dir);
  if (!files) return files.error();
  if (files->empty()) {
    std::fprintf(stderr, "velmora_embed: warning: %s is empty; the page has no document\n",
                 options.app_dir.c_str());
  }
  std::string hash;
  Result<std::string> source = assets_source(*files, options.app_dir, hash);
  if (!source) return source.error();

  Result<Bytes> icon = decode_icon(options.icon);
  if (!icon) return icon.error();
  const fs::path rgba_path = options.out_dir / "icon.rgba";
  Result<std::string> assembly = icon_assembly(rgba_path);
  if (!assembly) return assembly.error();

  const std::string_view pixels(reinterpret_cast<const char*>(icon->data()), icon->size());
  if (Status s = write_file(rgba_path, pixels); !s) return s;
  if (Status s = write_file(options.out_dir / "embedded_icon.S", *assembly); !s) return s;
  return write_file(options.out_dir / "embedded_assets.cpp", *source);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Result<Options> options = parse_arguments(argc, argv);
    if (!options) {
      std::fprintf(stderr, "velmora_embed: %s\n", options.error().message.c_str());
      return 1;
    }
    if (Status status = run(*options); !status) {
      std::fprintf(stderr, "velmora_embed: %s\n", status.error().message.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_embed: %s\n", e.what());
    return 1;
  }
}
