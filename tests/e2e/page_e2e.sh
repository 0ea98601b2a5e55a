#!/usr/bin/env bash
# The real widget under a virtual display, observed from outside: its window follows the
# page (first-start height, concise toggle by a real click), the page's choices and events
# survive a restart, and screenshots of each view are kept in the test output folder.
# Usage: tests/e2e/page_e2e.sh [path/to/velmora_widget]
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
# The widget is one instance per session bus: a private bus keeps it apart from any other
# widget, the user's own included.
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init page-e2e
command -v convert >/dev/null || { fail "missing tool convert"; finish; }
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }

run=0
start_page_widget() {
  run=$((run + 1))
  start_widget "$bin" "$out/run$run.log"
}
stop_widget() { # by the page's own close control
  click_color ff5f56 || kill "$widget" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$widget" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$widget" 2>/dev/null; then
    kill "$widget"
    wait "$widget" 2>/dev/null
    widget=
    return 1
  fi
  wait "$widget" 2>/dev/null
  widget=
}

wait_size() { # wait_size WIDTH HEIGHT: true once the window has that size (5 s at most)
  local g
  for _ in $(seq 50); do
    g=$(client_area)
    [ "${g%%+*}" = "$1x$2" ] && return 0
    sleep 0.1
  done
  echo "  window is ${g%%+*}, expected $1x$2"
  return 1
}
shot() { # shot NAME: the widget's screen area as composited on the display
  local g
  g=$(client_area)
  import -window root -crop "${g}" +repage "$out/$1.png"
}
click_at() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# Window coordinates of the icon controls: 22 px circles, 8 px apart, left of the dots.
icon_x() { # icon_x INDEX (0 theme, 1 transparency, 2 pin), from the yellow dot's centre
  local dot_x=$1
  echo $((dot_x - 4 - 4 - 15 - 11 - $2 * 30))
}
pixel_luma() { # pixel_luma X Y: brightness 0..255 of the widget's pixel
  local g
  g=$(client_area)
  local ox=${g#*+}
  ox=${ox%%+*}
  local oy=${g##*+}
  import -window root -crop "1x1+$((ox + $1))+$((oy + $2))" +repage -colorspace gray -format '%[fx:int(255*p{0,0}.intensity)]' info:-
}
above() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
not_above() { ! above; }

# ---- first start: empty storage ----
if ! start_page_widget; then
  fail "the widget window appears"
  finish
fi
pass "the widget window appears"
check "first start: 350 x 345" wait_size 350 345
sleep 1
shot light
check "first start: pinned (always on top)" above

dot=$(hover_dots && find_color ffbd2e)
if [ -n "$dot" ]; then pass "the concise control fades in on hover"; else fail "the concise control fades in on hover"; fi
dot_x=${dot% *}
dot_y=${dot#* }
dot_x=${dot_x:-294}
dot_y=${dot_y:-45}

click_at "$dot_x" "$dot_y"
check "concise click: 320 x 135" wait_size 320 135
sleep 0.5
shot concise
check "second concise click made" click_color ffbd2e
check "full view again: 350 wide" wait_size 350 345

# The event form: "Add a custom event" sits below the two countdown rows; the form grows
# the window to 495 once open.
opened=false
for y in 290 296 284 302 278 308 272; do
  xdotool mousemove --window "$wid" 90 "$y" click 1
  sleep 0.3
  if wait_size 350 495 >/dev/null; then opened=true; break; fi
done
if $opened; then
  pass "the event form opens (495 high)"
  xdotool type --delay 20 "Trip"
  xdotool key Tab
  xdotool type --delay 20 "12/25/2030"
  sleep 0.3
  shot event-form
  xdotool key Return
  check "saving one event: 350 x 390" wait_size 350 390
else
  fail "the event form opens (495 high)"
fi

click_at "$(icon_x "$dot_x" 0)" "$dot_y"
sleep 0.6
shot dark
check "dark theme: dark card" test "$(pixel_luma 24 30)" -lt 80
click_at "$(icon_x "$dot_x" 1)" "$dot_y"
sleep 0.6
shot translucent
click_at "$(icon_x "$dot_x" 2)" "$dot_y"
sleep 0.3
check "pin control: no longer on top" not_above
check "close control ends the program" stop_widget

# ---- second start: the saved choices and the event ----
if start_page_widget; then
  check "restart: event kept (350 x 390)" wait_size 350 390
  sleep 1
  check "restart: dark theme kept" test "$(pixel_luma 24 30)" -lt 80
  check "restart: unpinned kept" not_above
  shot restart-dark-translucent
  click_at "$dot_x" "$dot_y"
  check "concise with one event: 320 x 165" wait_size 320 165
  check "close control ends the program again" stop_widget
else
  fail "the widget restarts"
fi

# ---- third start: the concise view is restored ----
if start_page_widget; then
  check "restart: concise view kept (320 x 165)" wait_size 320 165
  stop_widget || true
else
  fail "the widget restarts a second time"
fi

ms=$(grep -ho 'page start-up took [0-9.]* ms' "$out"/run*.log | awk '{print $4}' | paste -sd' ')
echo "page script start-up (ms, per run): ${ms:-not reported}"
echo "screenshots: $out"
finish
