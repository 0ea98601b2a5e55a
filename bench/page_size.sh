#!/usr/bin/env bash
# Compressed size of the embedded page without the font: each file is Brotli-compressed
# on its own (as the asset embedder stores it) and the sizes are added up.
set -euo pipefail
cd "$(dirname "$0")/.."
files=(app/*.html app/*.css app/*.js app/assets/*)
if command -v brotli >/dev/null 2>&1; then
  total=0
  for f in "${files[@]}"; do
    raw=$(wc -c <"$f")
    size=$(brotli -c -q 11 "$f" | wc -c)
    printf '%-36s %7d -> %6d bytes\n' "$f" "$raw" "$size"
    total=$((total + size))
  done
  printf 'total (Brotli, without fonts): %d bytes\n' "$total"
else
  exec node bench/page_size.mjs "${files[@]}"
fi
