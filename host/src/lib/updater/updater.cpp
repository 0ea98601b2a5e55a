/*
 * Implements Updater over HTTP. check() walks the configured endpoints for a manifest, picks this
 * platform's package and offers it only when its version ranks above the running one.
 * download_and_install() streams the package to a file while hashing it, verifies the signature
 * against the configured key, checks the signed version and hands the file to the installer. Both
 * public methods turn any exception into an error result. make_updater refuses a config without
 * endpoints, or an executable path without a parent folder, before building one; the environment's
 * log pointer is copied, not owned.
 */
#include "updater/updater.h"

#include <exception>
#include <utility>

#include "updater/endpoint.h"
#include "updater/http_client.h"
#include "updater/manifest.h"
#include "updater/package_installer.h"
#include "updater/signature.h"
#include "updater/version.h"

namespace velmora::updater {
namespace {

constexpr std::string_view kManifestMediaType = "application/json";
constexpr std::string_view kPackageMediaType = "application/octet-stream";

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterConfig config, UpdaterEnvironment environment)
      : config_(std::move(config)), environment_(std::move(environment)) {}

  Result<std::optional<UpdateRecord>> check() override {
    try {
      return check_endpoints();
    } catch (const std::exception& e) {
      return make_error(std::string("the update check failed: ") + e.what());
    } catch (...) {
      return make_error("the update check failed");
    }
  }

  Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                              const FinishedCallback& on_finished) override {
    try {
      return download_verify_install(record, on_chunk, on_finished);
    } catch (const std::exception& e) {
      return make_error(std::string("the update install failed: ") + e.what());
    } catch (...) {
      return make_error("the update install failed");
    }
  }

 private:
  using CheckResult = Result<std::optional<UpdateRecord>>;

  // A success that holds an empty optional, which tells "nothing newer" apart from a failed check.
  static CheckResult no_update() { return CheckResult(std::optional<UpdateRecord>{}); }

  CheckResult check_endpoints() {
    // The running version must parse strictly: "v1.0.9" fails here, and the check ends before any
    // request is made.
    auto current = parse_version(environment_.current_version);
    if (!current) {
      return make_error("the running version `" + environment_.current_version +
                        "` is not a semantic version: " + current.error().message);
    }
    // A fresh client is built for each check and discarded with it.
    auto client = HttpClient::create(config_);
    if (!client) {
      return client.error();
    }

    // One pass over the endpoints, in order. A transport failure or an unreadable manifest
    // is remembered and the next endpoint tried; a non-2xx status just moves on.
    std::optional<Error> last_error;
    std::optional<Manifest> manifest;
    for (const std::string& endpoint : config_.endpoints) {
      // The template gets the normalized form of the running version. A template the substitution
      // rejects ends the whole check at once instead of moving to the next endpoint.
      auto url = substitute_endpoint(endpoint, to_string(*current), environment_.platform);
      if (!url) {
        return url.error();
      }
      auto response = client->get(HttpRequest{
          *url, std::string(kManifestMediaType), config_.limits.max_manifest_bytes, {}, {}});
      if (!response) {
        last_error = response.error();
        continue;
      }
      const long status = response->status;
      // A non-2xx status leaves last_error untouched. A transport failure at the first endpoint
      // followed by a 404 at the second still returns that failure; two 404s end in the "Could not
      // fetch" error below.
      if (status < 200 || status > 299) {
        continue;
      }
      // 204 means no update, even when earlier endpoints failed.
      if (status == 204) {
        return no_update();
      }
      const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                  response->body.size());
      auto document = parse_manifest_document(body);
      if (!document) {
        return document.error();  // not JSON at all: the check ends here
      }
      auto read = read_manifest(*document);
      if (!read) {
        last_error = read.error();
        continue;
      }
      // A later good manifest clears the failures of earlier endpoints, so they are not reported.
      last_error.reset();
      manifest = std::move(*read);
      break;
    }
    if (last_error) {
      return *last_error;
    }
    if (!manifest) {
      return make_error("Could not fetch a valid release JSON from the remote");
    }

    // The package is chosen before the versions are compared, so a manifest without an
    // entry for this platform is reported even when it offers nothing newer.
    auto entry = select_platform(*manifest, environment_.platform);
    if (!entry) {
      return entry.error();
    }
    // The full ordering applies: offered "1.1.0-beta" beats running "1.0.9", while "1.0.9-rc.1"
    // does not.
    if (!is_newer(manifest->version, *current)) {
      return no_update();
    }
    // The record carries the normalized version text; a manifest without notes gives empty notes.
    return CheckResult(std::optional<UpdateRecord>(
        UpdateRecord{to_string(manifest->version), std::move(entry->url),
                     std::move(entry->signature), manifest->notes.value_or("")}));
  }

  Status download_verify_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                 const FinishedCallback& on_finished) {
    // The package goes to a file beside the bundle as it arrives, and is hashed for its
    // signature on the way: it is never held in memory whole.
    auto package = create_package_file(environment_.executable_path);
    if (!package) {
      return package.error();
    }
    auto client = HttpClient::create(config_);
    if (!client) {
      return client.error();
    }
    PackageHasher hasher;
    // Each piece is hashed before it is written, so the digest covers exactly the bytes given to
    // the file. The write's result is what the client gets back.
    const auto keep = [&](std::span<const std::uint8_t> piece) {
      hasher.update(piece);
      return package->write(piece);
    };
    auto response = client->get(HttpRequest{record.download_url, std::string(kPackageMediaType),
                                            config_.limits.max_package_bytes, on_chunk, keep});
    if (!response) {
      return response.error();
    }
    // The status is judged only once the request has returned. Pieces of a non-2xx body may
    // already be in the package file, but the method returns before anything is installed.
    if (response->status < 200 || response->status > 299) {
      return make_error(
          "`Download request failed with status: " + status_with_reason(response->status) + "`");
    }
    if (on_finished) {
      on_finished();
    }
    // The file's mapping is offered as a callable rather than made here; the verifier decides
    // whether to call it.
    const WholePackage whole = [&package] { return package->map(); };
    auto trusted_comment =
        verify_package_signature(hasher.digest(), whole, record.signature, config_.pubkey);
    if (!trusted_comment) {
      return trusted_comment.error();
    }
    // The signature's trusted comment must agree with the version the check offered. A mismatch
    // ends the install before the installer runs.
    if (Status bound = check_signed_version(*trusted_comment, record.version); !bound) {
      return bound;
    }
    // The installer gets the new and running versions, and seams that write through
    // environment_.log, which must therefore be non-null.
    return install_package(*package, environment_.executable_path,
                           {record.version, environment_.current_version},
                           system_seams(*environment_.log));
  }

  UpdaterConfig config_;
  UpdaterEnvironment environment_;
};

}  // namespace

// Fixed at compile time. A Linux build on aarch64 gives {"linux", "aarch64", "app"}; any other
// system or processor fails the build.
Platform build_platform() {
#if defined(__APPLE__)
  constexpr const char* os = "darwin";
#elif defined(__linux__)
  constexpr const char* os = "linux";
#else
#error "unsupported operating system"
#endif
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#else
#error "unsupported processor"
#endif
  return Platform{os, arch, "app"};
}

Result<std::unique_ptr<Updater>> make_updater(const UpdaterConfig& config,
                                              const UpdaterEnvironment& environment) {
  if (config.endpoints.empty()) {
    return make_error("Updater does not have any endpoints set.");
  }
  // A bare "widget" has an empty parent path. The package file is created beside the executable,
  // so a folder is required.
  if (environment.executable_path.parent_path().empty()) {
    return make_error("Failed to determine updater package extract path.");
  }
  return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(config, environment));
}

}  // namespace velmora::updater
