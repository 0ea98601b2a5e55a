// The outline of the widget's card inside its window, for desktops without a compositor:
// there a window cannot be see-through, so the window is cut to the card's rounded rectangle
// and the desktop shows around it instead of black margins and corners.
#pragma once

#include <vector>

namespace velmora::desktop {

// The card sits centred in the window, this far from each edge, with corners of this radius
// (the stylesheet's card: width and height 100% - 20px, border-radius 12px), in logical pixels.
inline constexpr int kCardInset = 10;
inline constexpr int kCardRadius = 12;

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The card of a window `width` x `height` logical pixels as rectangles that do not overlap,
// top to bottom: a pixel belongs to the card when its centre lies inside the rounded
// rectangle. Rows with the same span are merged, so a card is a few dozen rectangles. Empty
// when the window is too small to hold a card.
std::vector<PixelRect> card_shape(int width, int height, int inset = kCardInset,
                                  int radius = kCardRadius);

}  // namespace velmora::desktop
