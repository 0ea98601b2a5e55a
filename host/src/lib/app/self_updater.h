// The self-updater's network side as the program reaches it: making the updater that checks,
// downloads, verifies and installs, and checking its compiled-in settings. A build without
// the self-updater (for distributions, whose package manager updates the program) links
// self_updater_off.cpp in place of self_updater.cpp, and with it none of the HTTP, signature
// and archive libraries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "updater/updater.h"

namespace velmora::app {

// The updater for the running program `executable` at `current_version`, whose installation
// writes its log lines to `log`.
Result<std::unique_ptr<updater::Updater>> make_self_updater(const updater::UpdaterConfig& config,
                                                            const std::string& current_version,
                                                            const std::filesystem::path& executable,
                                                            updater::UpdateLog& log);

// The endpoints are https URLs the updater can read, the key a minisign Ed25519 key.
Status check_self_updater_settings(const updater::UpdaterConfig& config,
                                   const std::string& version);

}  // namespace velmora::app
