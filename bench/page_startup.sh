#!/usr/bin/env bash
# Start-up work of the page script in the system web view (WebKitGTK): builds a small
# loader, loads the page as the executable embeds it (app/ with the time zone table) a number
# of times (the first with empty storage) and prints what the page itself measured with
# performance.now(). Needs a display; starts Xvfb when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build=build/page-bench
mkdir -p "$build"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror bench/page_startup.cpp -o "$build/page_startup" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
rm -rf "$build/page"
cp -r app "$build/page"
node scripts/hemisphere-table.mjs /usr/share/zoneinfo "$build/page/hemisphere.js"
data=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$((500 + RANDOM % 400))
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
times=$("$build/page_startup" "$PWD/$build/page" "$data" "$runs" 2>&1 |
  grep -o 'page start-up took [0-9.]* ms' | awk '{print $4}')
[ -n "$times" ] || { echo "no measurement"; exit 1; }
echo "first run (empty storage): $(head -n1 <<<"$times") ms"
sort -n <<<"$times" | awk '{v[NR]=$1; s+=$1} END {
  printf "runs: %d, median %.2f ms, mean %.2f ms, max %.2f ms\n", NR, v[int((NR+1)/2)], s/NR, v[NR] }'
