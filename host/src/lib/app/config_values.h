// Values chosen when the program is configured (the project's version and the VELMORA_*
// CMake cache variables).
#pragma once

namespace velmora::app::build_values {

extern const char* const kVersion;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdaterPubkey;
extern const char* const kUpdaterCaPem;  // empty: trust the system store

}  // namespace velmora::app::build_values
