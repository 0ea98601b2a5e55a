#include "desktop/card_shape.h"

#include <algorithm>
#include <cmath>

namespace velmora::desktop {

std::vector<PixelRect> card_shape(int width, int height, int inset, int radius) {
  const int card_width = width - 2 * inset;
  const int card_height = height - 2 * inset;
  if (card_width <= 0 || card_height <= 0 || inset < 0) return {};
  // A radius larger than half the card would make the corners overlap.
  const double r = std::clamp(radius, 0, std::min(card_width, card_height) / 2);

  std::vector<PixelRect> rows;
  for (int y = 0; y < card_height; ++y) {
    // Distance of this row's pixel centres from the nearer corner circle's centre line.
    const double centre_y = y + 0.5;
    const double dy = centre_y < r                 ? r - centre_y
                      : centre_y > card_height - r ? centre_y - (card_height - r)
                                                   : 0;
    int cut = 0;  // pixels left out at each end of this row
    if (dy > 0) {
      const double half_chord = std::sqrt(std::max(0.0, r * r - dy * dy));
      // Pixel x is in when its centre x + 0.5 >= r - half_chord.
      cut = static_cast<int>(std::ceil(r - half_chord - 0.5));
      cut = std::clamp(cut, 0, card_width / 2);
    }
    const PixelRect row{inset + cut, inset + y, card_width - 2 * cut, 1};
    if (row.width <= 0) continue;
    if (!rows.empty() && rows.back().x == row.x && rows.back().width == row.width &&
        rows.back().y + rows.back().height == row.y) {
      ++rows.back().height;
    } else {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace velmora::desktop
