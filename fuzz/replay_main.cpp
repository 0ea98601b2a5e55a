// Runs a fuzz target without libFuzzer: every file named on the command line, and every
// regular file below every directory named there, is read and fed once to the target, in
// name order. Built with the normal compiler and the sanitizers, so the seeds kept with the
// sources are replayed by the test command and a target that no longer builds or an input
// that crashes fails it. A target reports a fault by aborting; an empty seed set is an error
// too, since a misspelled folder would otherwise pass without running anything.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& arg, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (fs::is_regular_file(arg, ec)) {
    inputs.push_back(arg);
    return true;
  }
  if (!fs::is_directory(arg, ec)) {
    std::fprintf(stderr, "no such seed file or folder: %s\n", arg.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(arg, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) found.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) return 2;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no seeds to replay\n");
    return 2;
  }
  for (const auto& path : inputs) {
    // A buffer of exactly the input's size, so that reading one byte past the end is caught
    // by the address sanitizer, as under libFuzzer.
    std::error_code ec;
    const auto size = static_cast<std::size_t>(fs::file_size(path, ec));
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    const auto data = std::make_unique<std::uint8_t[]>(size);
    if (!in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), size);
    LLVMFuzzerTestOneInput(data.get(), size);
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
