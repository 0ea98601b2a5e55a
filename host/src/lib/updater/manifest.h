// The update manifest: a JSON object offering one version, either as a single package for
// every platform or as a map of platform keys to packages. Read strictly: wrong types,
// missing members and members given twice are errors, since an ambiguous manifest could be
// read differently by another reader than by the maker's tools.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace velmora::updater {

struct PlatformEntry {
  std::string url;  // normalized absolute URL
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Per-platform form when present; otherwise the single-package form with the top-level
  // url and signature, which may be missing until a platform entry is chosen.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A JSON text parsed for the manifest reader, with the first member name that an object
// repeats (nlohmann/json would otherwise keep the last one silently).
struct ManifestDocument {
  nlohmann::json value;
  std::optional<std::string> duplicate_member;
};

// Fails with the JSON reader's text when `body` is not JSON.
Result<ManifestDocument> parse_manifest_document(std::string_view body);

// Reads a parsed document as an update manifest.
Result<Manifest> read_manifest(const ManifestDocument& document);

// Both steps at once, for callers that need not tell the two kinds of failure apart.
Result<Manifest> read_manifest_text(std::string_view body);

// Chooses the package for `platform`: the top-level url and signature in the single-package
// form, else the entry under "<os>-<arch>-<bundle_type>", then under "<os>-<arch>".
Result<PlatformEntry> select_platform(const Manifest& manifest, const Platform& platform);

// Accepts an RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00");
// the error says which component is wrong.
Status validate_rfc3339(std::string_view text);

}  // namespace velmora::updater
