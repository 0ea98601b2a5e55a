// The program's entry: builds the application context and runs the application.
#pragma once

namespace velmora::app {

// Does not return: the process ends from inside it (exit status 0 on Quit or when the last
// window closes, 101 when the application context cannot be built).
[[noreturn]] void run();

}  // namespace velmora::app
