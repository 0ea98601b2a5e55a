#include "app/self_updater.h"

#include "updater/endpoint.h"
#include "updater/signature.h"

namespace velmora::app {
namespace {

// The scheme exactly as written, compared case-sensitively: an endpoint that is not plain
// https (http, HTTPS, a missing scheme) would let a network attacker serve the manifest. The
// rest is parsed the way the updater will read it, template variables filled in.
Status check_endpoint(const std::string& endpoint, const std::string& version) {
  const auto colon = endpoint.find("://");
  if (colon == std::string::npos || endpoint.compare(0, colon, "https") != 0) {
    return make_error("update endpoint must use the https scheme: " + endpoint);
  }
  if (auto url = updater::substitute_endpoint(endpoint, version, updater::build_platform()); !url) {
    return make_error("update endpoint is not a valid URL: " + endpoint + " (" +
                      url.error().message + ")");
  }
  return Status::success();
}

}  // namespace

Result<std::unique_ptr<updater::Updater>> make_self_updater(const updater::UpdaterConfig& config,
                                                            const std::string& current_version,
                                                            const std::filesystem::path& executable,
                                                            updater::UpdateLog& log) {
  return updater::make_updater(config,
                               {current_version, executable, updater::build_platform(), &log});
}

Status check_self_updater_settings(const updater::UpdaterConfig& config,
                                   const std::string& version) {
  if (config.endpoints.empty()) {
    return make_error("no update endpoint is configured");
  }
  for (const auto& endpoint : config.endpoints) {
    if (auto status = check_endpoint(endpoint, version); !status) return status;
  }
  if (auto key = updater::decode_public_key(config.pubkey); !key) {
    return make_error("updater public key is not a minisign Ed25519 key: " + key.error().message);
  }
  return Status::success();
}

}  // namespace velmora::app
