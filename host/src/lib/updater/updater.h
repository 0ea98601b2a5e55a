// The updater: fetches the update manifest, decides whether a newer version is offered,
// downloads the package, verifies its minisign signature and replaces the installed bundle.
// This library links no GTK or WebKit; the update flow drives it through this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "updater/update_log.h"

namespace velmora::updater {

// What a check hands to the install flow when a newer version is offered.
struct UpdateRecord {
  std::string version;       // normalized semantic version, without any leading "v"
  std::string download_url;  // normalized written form of the package URL
  std::string signature;     // base64 of the minisign signature file
  std::string notes{};       // the manifest's release notes; empty when it gives none
};

// Called once per piece of the package received: the piece's length and the package size
// when the server announced one.
using ChunkCallback =
    std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;
// Called once when the whole package has been received, before its signature is checked.
using FinishedCallback = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // No value: no newer version is offered.
  virtual Result<std::optional<UpdateRecord>> check() = 0;
  virtual Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                      const FinishedCallback& on_finished) = 0;
};

// Limits of the update requests. The defaults are the product's; tests shorten them.
struct RequestLimits {
  std::chrono::seconds stall_timeout{60};  // no byte received for this long ends a request
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;   // 1 MiB
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;  // 512 MiB
};

// The updater's build-time settings.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // https URLs, may hold the {{...}} template variables
  std::string pubkey;                  // base64 of a minisign public key file
  std::string ca_pem;                  // when not empty, the only CA trusted for requests
  RequestLimits limits{};
};

// Platform words used for endpoint substitution and the manifest's platform keys.
struct Platform {
  std::string os;           // "linux" or "darwin"
  std::string arch;         // "x86_64" or "aarch64"
  std::string bundle_type;  // "app"
};

// The platform this binary was built for.
Platform build_platform();

// Everything an updater needs from the running program.
struct UpdaterEnvironment {
  std::string current_version;            // e.g. "1.0.9"
  std::filesystem::path executable_path;  // the running executable
  Platform platform = build_platform();
  // Where the installation writes its log lines; the update flow passes its own, so that
  // all of them go through one lock. Must outlive the updater.
  UpdateLog* log = &UpdateLog::standard();
};

// Fails with "Updater does not have any endpoints set." or
// "Failed to determine updater package extract path.".
Result<std::unique_ptr<Updater>> make_updater(const UpdaterConfig& config,
                                              const UpdaterEnvironment& environment);

}  // namespace velmora::updater
