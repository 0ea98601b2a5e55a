// How commands, the setup hook and the tray start update work without knowing its details.
#pragma once

namespace velmora::update {

class UpdateLauncher {
 public:
  virtual ~UpdateLauncher() = default;
  // Each starts a background task and returns at once.
  virtual void check_for_updates(bool quiet) = 0;
  virtual void install_update() = 0;
};

}  // namespace velmora::update
