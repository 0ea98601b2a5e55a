#include "app/run.h"
#include "desktop/command_line.h"

int main(int argc, char** argv) {
  // Options are answered before any window-system set-up, so they need no display.
  if (const auto status = velmora::desktop::handle_command_line(argc, argv)) return *status;
  velmora::app::run();
}
