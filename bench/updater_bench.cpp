// One whole update through the updater library, for bench/updater_bench.sh: check the
// manifest, download the package, verify its minisign signature and install the bundle.
//
//   updater_bench <manifest-url> <pubkey-base64-file> <ca-pem-file> <executable-path>
//
// A first check warms the program up as the widget is at idle (its start-up check has
// loaded the TLS library and built a client once); the resident memory then is the idle
// figure. The update proper follows, and the peak resident memory of the whole process
// (VmHWM) is read at its end. Last line of output, for the script:
//   figures <idle KiB> <peak KiB> <download ms> <verify+install ms>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/updater.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A "VmRSS:" or "VmHWM:" figure of this process, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: %s <manifest-url> <pubkey-base64-file> <ca-pem-file> <executable>\n",
                 argv[0]);
    return 2;
  }
  try {
    using namespace velmora::updater;
    using Clock = std::chrono::steady_clock;
    UpdaterConfig config;
    config.endpoints = {argv[1]};
    config.pubkey = read_file(argv[2]);
    while (!config.pubkey.empty() && (config.pubkey.back() == '\n')) config.pubkey.pop_back();
    config.ca_pem = read_file(argv[3]);
    auto updater = make_updater(config, UpdaterEnvironment{"1.0.9", argv[4]});
    if (!updater) {
      std::fprintf(stderr, "updater: %s\n", updater.error().message.c_str());
      return 1;
    }
    if (auto warm = (*updater)->check(); !warm || !warm->has_value()) {
      std::fprintf(stderr, "warm-up check: %s\n",
                   warm ? "no update offered" : warm.error().message.c_str());
      return 1;
    }
    const long idle_kib = status_kib("VmRSS");

    const auto start = Clock::now();
    auto record = (*updater)->check();
    if (!record || !record->has_value()) {
      std::fprintf(stderr, "check: %s\n",
                   record ? "no update offered" : record.error().message.c_str());
      return 1;
    }
    std::uint64_t received = 0;
    std::uint64_t pieces = 0;
    Clock::time_point finished;
    const auto status = (*updater)->download_and_install(
        **record,
        [&](std::size_t length, std::optional<std::uint64_t>) {
          received += length;
          ++pieces;
        },
        [&] { finished = Clock::now(); });
    const auto end = Clock::now();
    if (!status) {
      std::fprintf(stderr, "install: %s\n", status.error().message.c_str());
      return 1;
    }
    const long peak_kib = status_kib("VmHWM");
    const auto ms = [](auto d) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("received %llu bytes in %llu pieces\n", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(pieces));
    std::printf("figures %ld %ld %lld %lld\n", idle_kib, peak_kib, ms(finished - start),
                ms(end - finished));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
