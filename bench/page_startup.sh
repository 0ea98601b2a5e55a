#!/usr/bin/env bash
# Start-up work of the page script in the system web view (WebKitGTK): builds a small
# loader and loads the page as the executable embeds it (app/ with the time zone table);
# the page measures its own script with performance.now().
#   warm: one web process loads the page RUNS times (the first with empty storage);
#   cold: COLD fresh processes load it once each, as the widget does when it starts.
# Each line also gives the work the page leaves for just after its start-up (reading the
# language and the time zone, Intl's first use, and the display update that follows).
# The page's language is en-GB (LOCPATH to a locale compiled here), as people use it.
# Needs a display; starts Xvfb when there is none.
# Usage: bench/page_startup.sh [RUNS] [COLD]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
cold=${2:-9}
build=build/page-bench
mkdir -p "$build"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror bench/page_startup.cpp -o "$build/page_startup" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
rm -rf "$build/page"
cp -r app "$build/page"
node scripts/hemisphere-table.mjs /usr/share/zoneinfo "$build/page/hemisphere.js"
tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$((500 + RANDOM % 400))
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export LOCPATH=$tmp/locale LANG=en_GB.UTF-8
mkdir -p "$LOCPATH"
localedef -i en_GB -f UTF-8 "$LOCPATH/en_GB.UTF-8"

load() { # load DATA-DIR COUNT: the loader's console lines
  "$build/page_startup" "$PWD/$build/page" "$1" "$2" 2>&1
}
summary() { # summary NAME: figures from the lines on standard input
  awk -v name="$1" '
    /page start-up took/ { s[++n] = $(NF - 1) }
    /deferred work took/ { d[++m] = $(NF - 1) }
    function median(a, k,   i, j, t) {
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((k + 1) / 2)]
    }
    END {
      if (!n) { print name ": no measurement"; exit 1 }
      first = s[1]; firstd = d[1]
      printf "%s: %d loads, start-up median %.2f ms, max %.2f ms (first %.2f ms); ", name, n, median(s, n), s[n], first
      printf "deferred work median %.2f ms, max %.2f ms (first %.2f ms)\n", median(d, m), d[m], firstd
    }'
}
load "$tmp/warm" "$runs" | summary "warm (one process)"
for i in $(seq "$cold"); do load "$tmp/cold$i" 1; done | summary "cold (a process each)"
