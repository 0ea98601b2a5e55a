/*
 * Checks that first_render_node picks the renderD entry with the lowest number, compared as an
 * integer, ignores every other name, and answers /dev/null when no entry qualifies or the folder
 * is missing.
 */
#include "shell/gtk/render_node.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::shell::gtk {
namespace {

TEST(RenderNode, TheLowestNumberedRenderNodeOrNone) {
  struct Case {
    std::vector<std::string> entries;
    std::string chosen;  // a name in the folder, or /dev/null
  } const cases[] = {
      {{"card0", "renderD129", "renderD128", "by-path"}, "renderD128"},
      {{"renderD130", "renderD1280"}, "renderD130"},  // by number, not by text
      {{"card0", "card1"}, "/dev/null"},
      {{"renderD", "renderDx", "renderD12x"}, "/dev/null"},
      {{}, "/dev/null"},
  };
  for (const Case& c : cases) {
    desktop::testing_support::TempDir dir;
    // Each entry is made as a one-byte regular file, so the cases differ only in their names.
    for (const std::string& entry : c.entries) std::ofstream(dir.path() / entry).put('\n');
    const auto expected =
        c.chosen == "/dev/null" ? std::filesystem::path("/dev/null") : dir.path() / c.chosen;
    EXPECT_EQ(first_render_node(dir.path()), expected) << c.chosen;
  }
  EXPECT_EQ(first_render_node("/nonexistent/dri"), std::filesystem::path("/dev/null"));
}

}  // namespace
}  // namespace velmora::shell::gtk
