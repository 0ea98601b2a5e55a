#include "desktop/card_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::desktop {
namespace {

// Whether the centre of pixel (x, y) lies inside the rounded rectangle, measured as the
// distance from the rectangle shrunk by the radius on every side.
bool inside_card(int x, int y, int width, int height, int inset, double radius) {
  const double px = x + 0.5;
  const double py = y + 0.5;
  const double left = inset + radius;
  const double top = inset + radius;
  const double right = width - inset - radius;
  const double bottom = height - inset - radius;
  if (px < inset || py < inset || px > width - inset || py > height - inset) return false;
  const double dx = px < left ? left - px : (px > right ? px - right : 0);
  const double dy = py < top ? top - py : (py > bottom ? py - bottom : 0);
  return dx * dx + dy * dy <= radius * radius;
}

struct ShapeCase {
  std::string name;
  int width;
  int height;
  int inset;
  int radius;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class CardShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(CardShape, CoversEveryPixelOfTheCardOnceAndNothingElse) {
  const auto& c = GetParam();
  const auto rects = card_shape(c.width, c.height, c.inset, c.radius);
  std::vector<int> covered(static_cast<std::size_t>(c.width * c.height), 0);
  for (const auto& r : rects) {
    ASSERT_GT(r.width, 0);
    ASSERT_GT(r.height, 0);
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        ASSERT_TRUE(x >= 0 && y >= 0 && x < c.width && y < c.height) << x << "," << y;
        ++covered[static_cast<std::size_t>(y * c.width + x)];
      }
    }
  }
  const double radius =
      std::min({double(c.radius), (c.width - 2.0 * c.inset) / 2, (c.height - 2.0 * c.inset) / 2});
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int expected = inside_card(x, y, c.width, c.height, c.inset, int(radius)) ? 1 : 0;
      ASSERT_EQ(covered[static_cast<std::size_t>(y * c.width + x)], expected)
          << "pixel " << x << "," << y;
    }
  }
  // Rows of equal span are merged: the straight middle is one rectangle.
  EXPECT_LE(rects.size(), static_cast<std::size_t>(2 * c.radius + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CardShape,
    testing::Values(ShapeCase{"full_view", 350, 345, kCardInset, kCardRadius},
                    ShapeCase{"full_view_with_update_panel", 350, 391, kCardInset, kCardRadius},
                    ShapeCase{"concise_view", 320, 200, kCardInset, kCardRadius},
                    ShapeCase{"odd_sizes", 351, 137, kCardInset, kCardRadius},
                    ShapeCase{"radius_larger_than_the_card", 40, 30, kCardInset, kCardRadius},
                    ShapeCase{"square_corners", 100, 80, kCardInset, 0},
                    ShapeCase{"no_margin", 64, 64, 0, 12}),
    [](const auto& info) { return info.param.name; });

TEST(CardShape, CutsTheMarginsAndCornersAndKeepsTheCard) {
  const auto rects = card_shape(350, 345);
  auto covers = [&](int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const PixelRect& r) {
      return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
  };
  EXPECT_FALSE(covers(0, 0));      // window corner
  EXPECT_FALSE(covers(5, 150));    // left margin
  EXPECT_FALSE(covers(12, 12));    // just outside the card's rounded corner
  EXPECT_FALSE(covers(337, 332));  // the same at the bottom right
  EXPECT_TRUE(covers(10, 150));    // the card's left edge
  EXPECT_TRUE(covers(175, 10));    // the card's top edge
  EXPECT_TRUE(covers(15, 15));     // inside the corner's curve
  EXPECT_TRUE(covers(339, 150));   // the card's right edge
  EXPECT_TRUE(covers(175, 334));   // the card's bottom edge
  EXPECT_FALSE(covers(175, 335));  // bottom margin
}

TEST(CardShape, NothingWhenTheWindowCannotHoldACard) {
  for (const auto& [width, height] : {std::pair{20, 300}, {300, 20}, {0, 0}, {-5, 100}}) {
    EXPECT_TRUE(card_shape(width, height).empty()) << width << "x" << height;
  }
}

}  // namespace
}  // namespace velmora::desktop
