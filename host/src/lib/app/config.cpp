#include "app/config.h"

#include "app/config_values.h"
#include "updater/endpoint.h"
#include "updater/signature.h"

namespace velmora::app {

AppConfig compiled_config() {
  AppConfig config;
  config.package = PackageInfo{
      .product_name = "Velmora Widget",
      .version = VELMORA_VERSION,
      .identifier = "app.velmora.velmorawidget",
      .package_name = "velmora-widget",
      .description = "A minimal desktop velmora widget.",
      .authors = {"Velmora Labs"},
      .website = "https://velmora.app/widget",
      .website_label = "velmora.app",
      .copyright = "Copyright \u00a9 2026 Velmora Labs",
  };
  config.windows.push_back(WindowConfig{});
  config.security.capabilities.push_back(Capability{
      .identifier = "main-window",
      .description = "Default core permissions for the main widget window.",
      .local_only = true,
      .windows = {"main"},
      .permissions = {"shell:default"},
  });
  config.self_update = build_values::kSelfUpdate;
  if (!config.self_update) return config;
  if (*build_values::kUpdateEndpoint != '\0') {
    config.updater.endpoints.emplace_back(build_values::kUpdateEndpoint);
  }
  config.updater.pubkey = build_values::kUpdaterPubkey;
  config.updater.ca_pem = build_values::kUpdaterCaPem;
  return config;
}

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

Status validate_config(const AppConfig& config) {
  if (!config.self_update) return Status::success();
  if (config.updater.endpoints.empty()) {
    return make_error("no update endpoint is configured");
  }
  for (const auto& endpoint : config.updater.endpoints) {
    if (auto status = check_endpoint(endpoint, config.package.version); !status) return status;
  }
  if (auto key = updater::decode_public_key(config.updater.pubkey); !key) {
    return make_error("updater public key is not a minisign Ed25519 key: " + key.error().message);
  }
  return Status::success();
}

}  // namespace velmora::app
