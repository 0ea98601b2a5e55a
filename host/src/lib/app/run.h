// The program's entry: builds the application context and runs the application.
#pragma once

namespace velmora::app {

// Does not return: the process ends from inside it (exit status 0 on Quit or when the last
// window closes, 101 when the application context cannot be built).
[[noreturn]] void run();

// The kept previous version, started with --watch-update-trial after an update, watching the
// new version in the bundle whose executable is `bundle_executable` (update_trial.h). Returns
// the exit status when the new version has proven itself; otherwise this process becomes the
// bundle's program, whichever version the bundle then holds.
int watch_update_trial(const char* bundle_executable);

}  // namespace velmora::app
