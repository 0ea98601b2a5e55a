// Values chosen when the program is configured (the project's version and the VELMORA_*
// CMake cache variables).
#pragma once

namespace velmora::app::build_values {

extern const char* const kVersion;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdaterPubkey;
extern const char* const kUpdaterCaPem;  // empty: trust the system store
// False in builds for distributions, whose package manager updates the program instead.
extern const bool kSelfUpdate;

}  // namespace velmora::app::build_values
