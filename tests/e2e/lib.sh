# Shared pieces of the end-to-end scripts: a private X display with a window manager, the
# widget started with its storage in a temporary folder, and the pass/fail tally.
# Source it, then call e2e_init NAME.

e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
passed=0
failed=0
e2e_pids=()
widget=
wid=

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() { # check "what" command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

e2e_cleanup() {
  [ -n "$widget" ] && kill "$widget" 2>/dev/null
  for p in "${e2e_pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${e2e_tmp:-}" ] && rm -rf "$e2e_tmp"
}

e2e_start_xvfb() {
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$e2e_tmp/xvfb.log" 2>&1 &
  e2e_pids+=($!)
}

# e2e_init NAME: output folder $out, temporary folder $e2e_tmp, a display, private storage.
e2e_init() {
  out=${VELMORA_TEST_OUT:-$e2e_root/build/test-output}
  out=$(mkdir -p "$out/$1" && cd "$out/$1" && pwd)
  e2e_tmp=$(mktemp -d)
  trap e2e_cleanup EXIT
  for tool in Xvfb openbox xcompmgr xdotool xwininfo xprop xdpyinfo import; do
    command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
  done
  local n
  for _ in $(seq 20); do
    n=$((100 + RANDOM % 400))
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  export DISPLAY=:$n
  # The X server: one 1920 x 1080 screen unless the script set e2e_x_server to another starter.
  "${e2e_x_server:-e2e_start_xvfb}" || { fail "the X server starts"; finish; }
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$e2e_tmp/openbox.log" 2>&1 &
  e2e_pids+=($!)
  # A compositor, so the see-through window is drawn as on a desktop that has one;
  # e2e_compositor=0 leaves the desktop without one.
  if [ "${e2e_compositor:-1}" = 1 ]; then
    xcompmgr >/dev/null 2>&1 &
    e2e_pids+=($!)
  fi
  xsetroot -solid '#5f7f96' 2>/dev/null || true
  sleep 0.5
  export NO_AT_BRIDGE=1
  # The widget's code is built with AddressSanitizer; GTK and WebKit keep caches for the
  # process's life, which leak checking would report.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  # The web engine is built without run-time type information, so UndefinedBehaviorSanitizer's
  # vptr check misreads its objects where they meet our instrumented library code; the file
  # names those places only. Options the caller set are kept; the suppressions are added.
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:suppressions=$e2e_root/tests/e2e/ubsan.supp
  export HOME=$e2e_tmp/home XDG_DATA_HOME=$e2e_tmp/data XDG_CACHE_HOME=$e2e_tmp/cache
  export XDG_CONFIG_HOME=$e2e_tmp/config XDG_RUNTIME_DIR=$e2e_tmp/run
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# start_widget BINARY LOG: runs it in the background and waits for its window ($wid).
start_widget() {
  "$1" >"$2" 2>&1 &
  widget=$!
  wid=
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    kill -0 "$widget" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ]
}

# wait_for_exit SECONDS: the widget's exit status, or 124 when it is still running.
wait_for_exit() {
  for _ in $(seq $(($1 * 10))); do
    if ! kill -0 "$widget" 2>/dev/null; then
      wait "$widget"
      local status=$?
      widget=
      return $status
    fi
    sleep 0.1
  done
  return 124
}

stop_widget() {
  [ -n "$widget" ] || return 0
  kill "$widget" 2>/dev/null
  wait "$widget" 2>/dev/null
  widget=
}

# wait_until SECONDS command...: polls until the command succeeds.
wait_until() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

geometry() { # prints "x y width height" of the widget's window
  xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

# drag_to X Y: a press on the card's heading, moved in steps until the window's corner is at
# (X, Y), then released.
drag_to() {
  local x y step
  read -r x y _ _ <<<"$(geometry)"
  xdotool mousemove $((x + 80)) $((y + 90)) sleep 0.3 mousedown 1 sleep 0.5
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((x + 80 + ($1 - x) * step / 10)) $((y + 90 + ($2 - y) * step / 10)) sleep 0.05
  done
  xdotool sleep 0.3 mouseup 1 sleep 0.5
}

# The widget's page seen from outside: where its controls are, found by their colours.
client_area() { # prints "WIDTHxHEIGHT+X+Y" of the widget's client area
  xwininfo -id "$wid" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
    END {print w "x" h "+" x "+" y}'
}
# Centre "X Y" (window coordinates) of the pixels of colour RRGGBB in the widget's top
# right corner, where only the two dots are (the sun glyph to their left is yellow too).
find_color() {
  local hex=$1 g w xy
  g=$(client_area)
  w=${g%%x*}
  xy=${g#*+}
  import -window root -crop "70x80+$((${xy%+*} + w - 70))+${xy#*+}" +repage -depth 8 txt:- 2>/dev/null |
    awk -v r=$((16#${hex:0:2})) -v gg=$((16#${hex:2:2})) -v b=$((16#${hex:4:2})) -v ox=$((w - 70)) '
      function abs(v) { return v < 0 ? -v : v }
      NR > 1 {
        split($1, p, /[,:]/); split($2, c, /[(),]/)
        if (abs(c[2] - r) < 16 && abs(c[3] - gg) < 16 && abs(c[4] - b) < 16) { sx += p[1]; sy += p[2]; k++ }
      }
      END { if (k >= 4) printf "%d %d\n", ox + sx / k, sy / k }'
}
hover_dots() { # the two coloured controls fade in while the pointer is over the dots
  local g
  g=$(client_area)
  local w=${g%%x*}
  # The dots sit at the card's top right; sweep the pointer there until a control shows.
  for x in $((w - 56)) $((w - 50)) $((w - 60)) $((w - 44)); do
    for y in 45 39 42; do
      xdotool mousemove --window "$wid" "$x" "$y"
      sleep 0.35
      [ -n "$(find_color ffbd2e)" ] && return 0
    done
  done
  return 1
}
click_color() { # click the control of colour RRGGBB among the dots
  local pos
  hover_dots || return 1
  pos=$(find_color "$1")
  [ -n "$pos" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $pos click 1
}
