#!/usr/bin/env bash
# Draws icon.png (1024 x 1024, 8-bit RGBA): a cream rounded square holding a ring whose
# amber arc shows the part of the year still to come. Run from anywhere; needs ImageMagick
# and python3 (which only computes the arc's outline).
set -euo pipefail
cd "$(dirname "$0")"

# The arc as a filled band between two radii, with round ends, from the top clockwise over
# 62 % of the circle.
arc=$(python3 - <<'PY'
import math
cx = cy = 512
r_out, r_in, fraction, steps = 294, 206, 0.62, 240
angles = [math.radians(-90 + 360 * fraction * i / steps) for i in range(steps + 1)]
outer = [(cx + r_out * math.cos(a), cy + r_out * math.sin(a)) for a in angles]
inner = [(cx + r_in * math.cos(a), cy + r_in * math.sin(a)) for a in reversed(angles)]
band = " ".join(f"{x:.2f},{y:.2f}" for x, y in outer + inner)
r_mid, half = (r_out + r_in) / 2, (r_out - r_in) / 2
ends = [(cx + r_mid * math.cos(a), cy + r_mid * math.sin(a)) for a in (angles[0], angles[-1])]
caps = " ".join(f"circle {x:.2f},{y:.2f} {x + half:.2f},{y:.2f}" for x, y in ends)
print(f"polygon {band} {caps}")
PY
)

convert -size 1024x1024 xc:none \
  -fill '#f4f1e8' -stroke none -draw 'roundrectangle 100,100 923,923 185,185' \
  -fill none -stroke '#1a1a1a' -strokewidth 56 -draw 'stroke-opacity 0.14 circle 512,512 512,262' \
  -stroke none -fill '#b45309' -draw "$arc" \
  -fill '#1a1a1a' -draw 'circle 512,512 512,462' \
  -strip -define png:color-type=6 -depth 8 PNG32:icon.png
