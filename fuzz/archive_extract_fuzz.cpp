// Package extraction into a scratch directory, wiped before every input. After each run
// nothing may exist beside the scratch directory, and no symlink inside it may resolve to
// a place outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "updater/archive_extractor.h"

namespace fs = std::filesystem;

namespace {

// A plain buffer, so the exit handler never sees an already destroyed path object.
char g_base[4096];

const fs::path& base() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-extract-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof g_base || !mkdtemp(pattern.data())) std::abort();
    pattern.copy(g_base, pattern.size());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_base, ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

[[noreturn]] void escaped(const std::string& what) {
  std::fprintf(stderr, "written outside the extraction directory: %s\n", what.c_str());
  std::abort();
}

bool inside(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path scratch = base() / "scratch";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directory(scratch);

  (void)velmora::updater::extract_package({data, size}, scratch);

  for (const auto& entry : fs::directory_iterator(base())) {
    if (entry.path() != scratch) escaped(entry.path().string());
  }
  const fs::path root = fs::canonical(scratch);
  for (auto it = fs::recursive_directory_iterator(scratch, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    const auto resolved = fs::weakly_canonical(it->path(), ec);
    if (!ec && resolved != root && !inside(resolved, root)) escaped(it->path().string());
  }
  fs::remove_all(scratch, ec);
  return 0;
}
