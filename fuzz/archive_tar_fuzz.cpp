// Package extraction reached through the tar layer: the input is an uncompressed tar stream.
// Each header's checksum is recomputed and the stream gzip-compressed here before it goes to
// the extractor, so that mutated names, entry types, link targets, modes and sizes reach the
// extractor's checks instead of stopping at a damaged checksum or in the decompressor. After
// every input, extraction must have stayed inside its directory (see extraction_sandbox.h).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "extraction_sandbox.h"
#include "updater/archive_extractor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = 512;

// The value of a header's size field: octal digits after optional blanks, or the base-256
// form marked by the top bit of its first byte. Saturates at `limit`.
std::size_t entry_size(const std::uint8_t* header, std::size_t limit) {
  const std::uint8_t* field = header + 124;
  constexpr std::size_t kWidth = 12;
  std::size_t value = 0;
  if (field[0] & 0x80) {
    for (std::size_t i = 0; i < kWidth; ++i) {
      const std::uint8_t byte = i == 0 ? field[0] & 0x7F : field[i];
      if (value > limit / 256) return limit;
      value = value * 256 + byte;
    }
    return std::min(value, limit);
  }
  std::size_t i = 0;
  while (i < kWidth && (field[i] == ' ' || field[i] == 0)) ++i;
  for (; i < kWidth && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > limit / 8) return limit;
    value = value * 8 + static_cast<std::size_t>(field[i] - '0');
  }
  return std::min(value, limit);
}

// Walks the headers as a tar reader meets them, each followed by its data rounded up to whole
// blocks, up to the end-of-archive block, and writes each header's checksum: six octal
// digits, a NUL and a blank, over the header with the checksum field read as blanks.
void fix_checksums(Bytes& tar) {
  std::size_t pos = 0;
  while (tar.size() - pos >= kBlock) {
    std::uint8_t* header = tar.data() + pos;
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) return;
    std::fill(header + 148, header + 156, ' ');
    unsigned sum = std::accumulate(header, header + kBlock, 0u);
    for (int i = 5; i >= 0; --i, sum /= 8) {
      header[148 + i] = static_cast<std::uint8_t>('0' + sum % 8);
    }
    header[154] = 0;
    const std::size_t data = entry_size(header, tar.size());
    pos += kBlock;
    if (tar.size() - pos < data) return;
    pos += (data + kBlock - 1) / kBlock * kBlock;
    if (pos > tar.size()) return;
  }
}

struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append(archive*, void* out, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

// gzip with libarchive's writer: the "raw" format writes one entry's data and nothing else.
// The fastest level, since only the tar layer is under test here.
Bytes gzip(const Bytes& data) {
  Bytes out;
  const std::unique_ptr<archive, WriteFree> writer(archive_write_new());
  const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!writer || !entry) std::abort();
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(writer.get(), "gzip", "compression-level", "1") !=
          ARCHIVE_OK ||
      archive_write_set_format_raw(writer.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK ||
      archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
      (!data.empty() && archive_write_data(writer.get(), data.data(), data.size()) !=
                            static_cast<la_ssize_t>(data.size())) ||
      archive_write_close(writer.get()) != ARCHIVE_OK) {
    std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes tar(data, data + size);
  fix_checksums(tar);
  const Bytes package = gzip(tar);
  const auto& scratch = velmora::fuzz::fresh_scratch();
  (void)velmora::updater::extract_package(package, scratch);
  velmora::fuzz::check_scratch();
  return 0;
}
