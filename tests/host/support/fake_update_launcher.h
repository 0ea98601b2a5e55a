// The fake update launcher shared by the suites: records each request, in order, to a list
// that may be shared with the fake application ("check_for_updates:quiet",
// "check_for_updates:user", "install_update").
#pragma once

#include <string>
#include <vector>

#include "update_flow/update_launcher.h"

namespace velmora::testing {

class FakeUpdateLauncher : public update::UpdateLauncher {
 public:
  explicit FakeUpdateLauncher(std::vector<std::string>& calls) : calls_(calls) {}
  void check_for_updates(bool quiet) override {
    calls_.push_back(quiet ? "check_for_updates:quiet" : "check_for_updates:user");
  }
  void install_update() override { calls_.push_back("install_update"); }

 private:
  std::vector<std::string>& calls_;
};

}  // namespace velmora::testing
