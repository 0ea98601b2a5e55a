#include <string_view>

#include "app/run.h"
#include "desktop/command_line.h"
#include "updater/update_trial.h"

int main(int argc, char** argv) {
  // After an update, the previous version watches the new one start (not an option for
  // people, so --help does not list it).
  if (argc == 3 && std::string_view(argv[1]) == velmora::updater::kWatchTrialOption) {
    return velmora::app::watch_update_trial(argv[2]);
  }
  // Options are answered before any window-system set-up, so they need no display.
  if (const auto status = velmora::desktop::handle_command_line(argc, argv)) return *status;
  velmora::app::run();
}
