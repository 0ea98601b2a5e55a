#!/usr/bin/env bash
# The real program under a virtual display, observed from outside: where its window sits and
# what state the window manager sees, the page served from the private scheme, the
# permission gate on the shell's own commands, a real drag, local storage across a restart,
# close_window ending the process, and a build with an http endpoint refusing to start.
# Usage: tests/e2e/host_e2e.sh [path/to/velmora_widget]   (a build with VELMORA_E2E_HOOKS)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
# The widget is one instance per session bus: a private bus keeps it apart from any other
# widget, the user's own included.
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init host-e2e
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }

probe() { grep -q "\[probe\] $1" "$log"; }
has_state() { xprop -id "$wid" _NET_WM_STATE | grep -q "$1"; }

# First run: window, scheme, permissions, always on top, drag.
cat >"$e2e_tmp/probe1.js" <<'JS'
(async () => {
  const log = (...parts) => console.log("[probe]", ...parts);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  log("origin " + location.href);
  const other = await fetch("velmora://localhost/about").then((r) => r.text(), (e) => String(e));
  log("unknown-path " + (other.includes("<title>Velmora Widget</title>") ? "document" : "other"));
  try {
    await window.velmora.invoke("shell:window|set_always_on_top", { alwaysOnTop: false });
    log("builtin allowed");
  } catch (error) {
    log("builtin refused: " + error);
  }
  localStorage.setItem("e2e-probe", "kept");
  log("builtin-done");
  await new Promise((resolve) => setTimeout(resolve, 2500));
  await window.velmora.invoke("toggle_always_on_top", { isPinned: false });
  log("toggled");
})();
JS
log=$out/run1.log
export VELMORA_E2E_SCRIPT=$e2e_tmp/probe1.js
if ! start_widget "$bin" "$log"; then fail "the widget opens a window"; finish; fi
pass "the widget opens a window"
wait_until 10 probe builtin-done || fail "the probe script ran"
read -r x y w h <<<"$(geometry)"
check "placed at (1550, 20) on a 1920 x 1080 screen, got ($x, $y)" test "$x $y" = "1550 20"
check "350 wide, got $w" test "$w" = 350
check "345 high after the page's first height rule, got $h" test "$h" = 345
check "no frame" bash -c "xprop -id $wid _MOTIF_WM_HINTS | grep -q '0x2, 0x0'"
check "above other windows" has_state _NET_WM_STATE_ABOVE
check "skips the taskbar" has_state _NET_WM_STATE_SKIP_TASKBAR
check "on every workspace" bash -c "xprop -id $wid _NET_WM_DESKTOP | grep -q 4294967295"
check "the page is served from the private scheme" probe "origin velmora://localhost/index.html"
check "an unknown path answers the document" probe "unknown-path document"
check "the shell's always-on-top setter is refused, naming itself" \
  grep -q "\[probe\] builtin refused: .*shell:window|set_always_on_top.*not allowed" "$log"
check "and the window stays on top" has_state _NET_WM_STATE_ABOVE
wait_until 10 probe toggled
check "toggle_always_on_top takes the window off the top" \
  wait_until 5 bash -c "! xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
import -window root "$out/host-window.png" 2>/dev/null

# A press on the heading starts a window-manager move that follows the pointer.
read -r x y w h <<<"$(geometry)"
drag_to $((x - 300)) $((y + 200))
read -r x2 y2 _ _ <<<"$(geometry)"
check "a drag from the heading moves the window ($x,$y -> $x2,$y2)" \
  test $((x - x2)) -gt 200 -a $((y2 - y)) -gt 120
stop_widget

# Second run: what the page stored is still there; close_window ends the process with 0.
cat >"$e2e_tmp/probe2.js" <<'JS'
(async () => {
  await new Promise((resolve) => setTimeout(resolve, 1000));
  console.log("[probe] stored " + localStorage.getItem("e2e-probe"));
  await window.velmora.invoke("close_window", {});
  console.log("[probe] close replied");
})();
JS
log=$out/run2.log
export VELMORA_E2E_SCRIPT=$e2e_tmp/probe2.js
if start_widget "$bin" "$log"; then
  wait_for_exit 20
  status=$?
  check "local storage survives a restart" probe "stored kept"
  check "close_window replies before the window goes" probe "close replied"
  check "close_window ends the process with status 0, got $status" test "$status" = 0
else
  fail "the widget starts a second time"
fi
unset VELMORA_E2E_SCRIPT

# A build whose update endpoint is not https must not start.
http_build=${VELMORA_E2E_HTTP_BUILD:-$e2e_root/build/e2e-http}
if cmake -S "$e2e_root" -B "$http_build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DVELMORA_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json \
  >"$out/http-build.log" 2>&1 &&
  cmake --build "$http_build" -j"$(nproc)" --target velmora_widget >>"$out/http-build.log" 2>&1; then
  "$http_build/velmora_widget" >"$out/http-run.out" 2>"$out/http-run.err"
  status=$?
  check "a build with an http endpoint exits 101, got $status" test "$status" = 101
  check "with one line on standard error" test "$(wc -l <"$out/http-run.err")" = 1
  check "and opens no window" bash -c "! xdotool search --name '^Velmora Widget$' >/dev/null 2>&1"
else
  fail "building with an http endpoint (see $out/http-build.log)"
fi
finish
