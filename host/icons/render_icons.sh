#!/usr/bin/env bash
# Renders the program's icons from the two drawings beside this script, with rsvg-convert:
#   icon.svg           the application icon (a cream rounded square holding the year ring)
#   icon-symbolic.svg  the same ring in one colour, for panels that recolour tray icons
#
#   render_icons.sh hicolor OUT_DIR [APP_ID]
#       the icon theme tree to install, named after the application id:
#       OUT_DIR/hicolor/NxN/apps/APP_ID.png     N = 16 22 24 32 48 64 128 256 512
#       OUT_DIR/hicolor/scalable/apps/APP_ID.svg
#       OUT_DIR/hicolor/symbolic/apps/APP_ID-symbolic.svg
#   render_icons.sh window
#       icon.png (1024 x 1024, 8-bit RGBA: the window icon the build embeds and the bundle
#       carries) and icon.icns, written beside the drawings; run it after changing icon.svg.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sizes=(16 22 24 32 48 64 128 256 512)
usage() {
  sed -n '5,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
command -v rsvg-convert >/dev/null ||
  { echo "render_icons: rsvg-convert is missing (Debian package librsvg2-bin)" >&2; exit 1; }

# render SVG SIZE OUT: a square PNG of SIZE pixels, written whole or not at all.
render() {
  rsvg-convert --width "$2" --height "$2" --format png "$1" --output "$3.tmp"
  mv -f "$3.tmp" "$3"
}

case ${1:-} in
  hicolor)
    [ $# -ge 2 ] && [ $# -le 3 ] || usage
    out=$2/hicolor
    id=${3:-app.velmora.velmorawidget}
    for size in "${sizes[@]}"; do
      mkdir -p "$out/${size}x${size}/apps"
      render "$here/icon.svg" "$size" "$out/${size}x${size}/apps/$id.png"
    done
    mkdir -p "$out/scalable/apps" "$out/symbolic/apps"
    cp "$here/icon.svg" "$out/scalable/apps/$id.svg"
    cp "$here/icon-symbolic.svg" "$out/symbolic/apps/$id-symbolic.svg"
    chmod -R u+rwX,go+rX,go-w "$out"
    ;;
  window)
    [ $# -eq 1 ] || usage
    render "$here/icon.svg" 1024 "$here/icon.png"
    python3 "$here/make_icns.py" "$here/icon.png" "$here/icon.icns"
    ;;
  *) usage ;;
esac
