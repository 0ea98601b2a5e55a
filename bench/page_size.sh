#!/usr/bin/env bash
# Compressed size of the embedded page without the font: each file is Brotli-compressed
# (quality 11) on its own, as the asset embedder stores it, and the sizes are added up.
# The page is the document, the stylesheet, the script and the time zone table that the
# build adds; the tray's images, embedded beside it, make a second total.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
node scripts/hemisphere-table.mjs /usr/share/zoneinfo "$tmp/hemisphere.js"
page=(app/*.html app/*.css app/*.js "$tmp/hemisphere.js")
tray=(app/assets/*)
if command -v brotli >/dev/null 2>&1; then
  compressed() { brotli -c -q 11 "$1" | wc -c; }
else
  compressed() { node bench/page_size.mjs "$1"; }
fi
total=0
for f in "${page[@]}" "${tray[@]}"; do
  size=$(compressed "$f")
  printf '%-36s %7d -> %6d bytes\n' "${f#"$tmp/"}" "$(wc -c <"$f")" "$size"
  total=$((total + size))
  [ "$f" = "$tmp/hemisphere.js" ] && printf 'page (Brotli, without fonts): %d bytes\n' "$total"
done
printf 'page and tray images (Brotli, without fonts): %d bytes\n' "$total"
