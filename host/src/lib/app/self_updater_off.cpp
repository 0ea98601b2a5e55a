// The build without the self-updater: nothing here reaches the network, and the settings it
// would check are not compiled in.
#include "app/self_updater.h"

namespace velmora::app {

Result<std::unique_ptr<updater::Updater>> make_self_updater(const updater::UpdaterConfig&,
                                                            const std::string&,
                                                            const std::filesystem::path&,
                                                            updater::UpdateLog&) {
  return make_error("this build has no self-updater; the package manager updates it");
}

Status check_self_updater_settings(const updater::UpdaterConfig&, const std::string&) {
  return Status::success();
}

}  // namespace velmora::app
