// Runs a new version's executable once with --version before anything of the installed
// bundle is touched: a package signed by the right key can still hold a program that cannot
// start here (built for a newer system, a library missing, a crash at start), and installing
// it would leave the user with no widget.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "updater/process_runner.h"

namespace velmora::updater {

// How long the new program has to answer. Its answer needs no display and takes well under a
// second, even in a sanitizer build on a slow machine.
inline constexpr std::chrono::seconds kVersionAnswerLimit{10};

// Succeeds when `executable --version` exits 0 and its first line ends in exactly
// `offered_version` ("Velmora Widget 1.2.0"). Otherwise the error says, in words a user can
// follow, what happened, followed by the first line the program printed.
Status check_version_answer(ProcessRunner& processes, const std::filesystem::path& executable,
                            std::string_view offered_version,
                            std::chrono::milliseconds limit = kVersionAnswerLimit);

}  // namespace velmora::updater
