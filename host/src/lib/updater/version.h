// Semantic versions (major.minor.patch, pre-release, build metadata), read strictly, written
// back in their normalized form, and the ordering the updater uses to decide whether an
// offered version is newer than the running one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
  std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"
};

// Reads `text` as a whole: no surrounding blanks, no leading "v", no leading zeros in
// numeric identifiers, no empty identifiers.
Result<Version> parse_version(std::string_view text);

// The normalized written form, e.g. "1.2.0-beta.1+build.5".
std::string to_string(const Version& version);

// Total order: major, minor and patch numerically; then the pre-release part (a version
// without one ranks above the same version with one, identifiers by precedence); then the
// build metadata, where an absent build metadata ranks lowest. Returns <0, 0 or >0.
int compare_versions(const Version& a, const Version& b);

// True when `offered` ranks above `current` by compare_versions.
bool is_newer(const Version& offered, const Version& current);

}  // namespace velmora::updater
