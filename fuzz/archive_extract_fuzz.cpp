// Package extraction of the bytes as downloaded: a gzip-compressed tar archive. Mutations
// here mostly exercise the decompressor and the reader's handling of damaged streams; the
// tar-level checks are reached through archive_tar_fuzz. After every input, extraction
// must have stayed inside its directory (see extraction_sandbox.h).
#include <cstdint>
#include <span>

#include "extraction_sandbox.h"
#include "updater/archive_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = velmora::fuzz::fresh_scratch();
  (void)velmora::updater::extract_package(std::span<const std::uint8_t>(data, size), scratch);
  velmora::fuzz::check_scratch();
  return 0;
}
