// The GPU render node a program would draw through: the first /dev/dri/renderD* device.
#pragma once

#include <filesystem>

namespace velmora::shell::gtk {

// The render node with the lowest number in `dri_dir`, the one graphics libraries take on a
// machine with one GPU; /dev/null when there is none (no GPU driver, a virtual display, a
// container).
std::filesystem::path first_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace velmora::shell::gtk
