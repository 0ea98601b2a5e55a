#!/usr/bin/env bash
# The widget's life on a desktop session, observed from outside under a virtual display with a
# window manager, a tray watcher and a session bus of its own:
#   - options answered without a display; the message on a Wayland session without XWayland;
#   - one widget per session: a second start exits 0 and leaves one window, and brings a
#     hidden widget back, shown and focused; without a session bus a lock file does the same;
#   - the tray menu's items in order as the bus carries them, "Start at Login" switched through
#     the bus, its autostart entry valid and following changes made outside the menu;
#   - the page's web process killed: a new one starts, the page starts again with its events
#     and its card drawn as before, and a page that keeps ending waits longer each time;
#   - events added through the page's form are all there after a restart;
#   - the About dialog shows the program's icon; no GLib warning or critical at start or quit;
#   - no GL driver in the widget's process; the update code's pages handed back after a check.
# Usage: tests/e2e/app_life_e2e.sh [path/to/velmora_widget]   (a build with VELMORA_E2E_HOOKS)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init app-life-e2e
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }
for tool in desktop-file-validate convert compare pgrep; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done

windows() { xdotool search --name '^Velmora Widget$' 2>/dev/null | sort -u; }
visible_windows() { xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null | sort -u; }
probe_count() { grep -c "\[probe\] $1" "$log"; }
tray_state() { # tray_state LABEL: the toggle state the bus shows for that item
  e2e_tray_items | awk -F '\t' -v label="$1" '$5 == label { print $4 }'
}
# The X input focus is on the widget's window or on a window inside it.
focused() {
  local focus
  focus=$(xdotool getwindowfocus 2>/dev/null) || return 1
  [ "$focus" = "$wid" ] || xwininfo -id "$wid" -children 2>/dev/null | grep -q "^ *$(printf '0x%x' "$focus") "
}
web_processes() { pgrep -P "$widget" -f WebKitWebProcess | sort; }
# Only the widget's own GLib, GTK, GDK and GIO messages count; the page's console lines and
# the update check's lines are no warnings.
glib_warnings() { grep -E '^\(.*\): [A-Za-z-]+-(WARNING|CRITICAL) \*\*' "$1"; }
no_glib_warnings() { ! glib_warnings "$1" >/dev/null; }
# Conditions polled by wait_until, read afresh on every try.
windows_are() { [ "$(visible_windows)" = "$1" ]; }
page_starts_are() { [ "$(probe_count page-start)" = "$1" ]; }
shown_are() { [ "$(probe_count shown)" = "$1" ]; }
tray_state_is() { [ "$(tray_state "$1")" = "$2" ]; }
listener_lines_are() { [ "$(grep -c 'update status listener ready' "$log")" = "$1" ]; }

# --- Without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --version 2>&1)
check "--version without a display prints \"Velmora Widget 1.0.9\" (got: $version)" \
  test "$version" = "Velmora Widget 1.0.9"
env -u DISPLAY WAYLAND_DISPLAY=wayland-0 "$bin" >"$out/wayland.out" 2>"$out/wayland.err"
status=$?
check "a Wayland session without an X display: status 1, got $status" test "$status" = 1
check "and the message says the widget needs XWayland ($(head -c 200 "$out/wayland.err"))" \
  grep -q "needs XWayland" "$out/wayland.err"
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >"$out/no-display.out" 2>"$out/no-display.err"
check "no display at all: the message names DISPLAY, not XWayland" \
  bash -c 'grep -q "DISPLAY is not set" "$1" && ! grep -q XWayland "$1"' _ "$out/no-display.err"
check "neither start opened a window" test -z "$(windows)"
# The manual page describes every option that --help lists.
manual=$(MANWIDTH=200 man -l "$e2e_root/packaging/linux/velmora_widget.1" 2>/dev/null)
undocumented=
for option in $(env -u DISPLAY "$bin" --help | grep -oE -- '(^| )--?[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$option" <<<"$manual" || undocumented+=" $option"
done
check "the manual page describes every option of --help (missing:${undocumented:- none})" \
  test -z "$undocumented"

# --- The probe: every page start logs a line; the first adds two events through the form.
year=$(($(date +%Y) + 1))
cat >"$e2e_tmp/probe.js" <<JS
(async () => {
  const log = (text) => console.log("[probe] " + text);
  const stored = () => localStorage.getItem("customEvents") || "[]";
  const shown = () =>
    [...document.querySelectorAll("#events-container .metric-row")].map((row) => row.textContent.replace(/\s+/g, " ").trim()).join(" | ");
  log("page-start events=" + stored());
  await new Promise((resolve) => setTimeout(resolve, 500));
  if (JSON.parse(stored()).length === 0) {
    for (const [name, date] of [["Harbour Trip", "$year-06-15"], ["Exam Day", "$year-09-02"]]) {
      document.getElementById("add-event-btn").click();
      document.getElementById("event-name-input").value = name;
      document.getElementById("event-date-input").value = date;
      document.getElementById("event-name-input").dispatchEvent(new Event("input"));
      document.getElementById("save-event-btn").click();
    }
    log("added events=" + stored());
  }
  log("shown " + shown());
})();
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/probe.js
e2e_start_tray_watcher || fail "a tray watcher runs on the bus"

# --- One widget per session.
log=$out/first.log
if ! start_widget "$bin" "$log"; then fail "the widget opens a window (see $log)"; finish; fi
first=$widget
wait_until 10 grep -q '\[probe\] added events=' "$log"
check "two events added through the page's form ($(sed -n 's/.*\[probe\] added //p' "$log"))" \
  grep -q '\[probe\] added events=\[{"name":"Harbour Trip".*{"name":"Exam Day"' "$log"
e2e_tray_wait 10 || fail "the tray menu is on the bus"

# --- Memory: nothing in the widget's own process draws with the GPU, so no GL driver (and no
# LLVM under it) is loaded there; the update check's TLS and HTTP code goes back to the system
# once the start-up check has ended.
gl_libraries=$(awk '$6 ~ /\/dri\/|libLLVM|libEGL_mesa|libGLX_mesa/ { print $6 }' "/proc/$first/maps" |
  sort -u | tr '\n' ' ')
check "the widget's process loads no GL driver (${gl_libraries:-none})" test -z "$gl_libraries"
# Resident KiB of the TLS and HTTP libraries' code and constants that only the widget maps
# (pages other programs map too stay, and are counted as shared); about 3.5 MiB after a check
# when they are kept.
updater_code_kib() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { keep = ($2 !~ /w/ && $6 ~ /\/lib(crypto|ssl|curl)\.so/) }
       keep && /^Private_Clean:/ { total += $2 } END { print total + 0 }' "/proc/$first/smaps"
}
updater_code_small() { [ "$(updater_code_kib)" -lt 512 ]; }
wait_until 20 grep -qE 'updater (no update|available|check failed)' "$log"
wait_until 5 updater_code_small
check "the TLS and HTTP code is handed back after the start-up check ($(updater_code_kib) KiB resident)" \
  updater_code_small

timeout 60 "$bin" >"$out/second.log" 2>&1
status=$?
check "a second start exits with status 0, got $status" test "$status" = 0
check "and leaves one window, the first one's ($(windows | tr '\n' ' '))" test "$(windows)" = "$wid"
check "the first widget still runs" kill -0 "$first"
check "the second start made no update check" bash -c '! grep -q "updater check" "$1"' _ "$out/second.log"
check "the first widget's page did not start again" test "$(probe_count page-start)" = 1

e2e_tray_click "Show/Hide Widget"
check "Show/Hide Widget hides the widget" wait_until 5 windows_are ""
timeout 60 "$bin" >"$out/third.log" 2>&1
status=$?
check "a start while it is hidden exits with status 0, got $status" test "$status" = 0
check "and the hidden widget is shown again" wait_until 5 windows_are "$wid"
check "and focused" wait_until 5 focused
check "still one window ($(windows | tr '\n' ' '))" test "$(windows)" = "$wid"
# Another program's window takes the focus; a further start gives it back to the widget.
"$e2e_python" -c 'import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="Focus Taker")
w.set_default_size(300, 200)
w.connect("destroy", Gtk.main_quit)
w.show_all()
w.present()
Gtk.main()' >/dev/null 2>&1 &
taker_pid=$!
e2e_pids+=($taker_pid)
taker_focused() {
  local taker
  taker=$(xdotool search --onlyvisible --name '^Focus Taker$' 2>/dev/null | head -n1)
  [ -n "$taker" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$taker" ]
}
if wait_until 10 taker_focused; then
  timeout 60 "$bin" >"$out/fourth.log" 2>&1
  check "a start while another window has the focus gives the widget the focus" wait_until 5 focused
else
  fail "another window takes the focus"
fi
kill "$taker_pid" 2>/dev/null

# --- The tray menu on the bus, and "Start at Login".
entry=$XDG_CONFIG_HOME/autostart/app.velmora.velmorawidget.desktop
labels=$(e2e_tray_labels | paste -sd '|')
check "tray items in order ($labels)" test "$labels" = \
  "Show/Hide Widget|About Velmora Widget|Check for Updates|Start at Login|---|Quit"
kind=$(e2e_tray_items | awk -F '\t' '$5 == "Start at Login" { print $3, $4 }')
check "\"Start at Login\" is a check item, unchecked with no entry ($kind)" test "$kind" = "checkmark off"
test ! -e "$entry" || fail "no autostart entry before the switch"
e2e_tray_click "Start at Login"
check "switched on through the bus, the entry appears" wait_until 5 test -f "$entry"
check "the entry is valid ($(desktop-file-validate "$entry" 2>&1 | head -n1))" desktop-file-validate "$entry"
check "the entry starts this executable" grep -qxF "Exec=\"$bin\"" "$entry"
check "the menu shows it checked" wait_until 5 tray_state_is "Start at Login" on
e2e_tray_click "Start at Login"
check "switched off through the bus, the entry is gone" wait_until 5 test ! -e "$entry"
check "the menu shows it unchecked" wait_until 5 tray_state_is "Start at Login" off
env -u DISPLAY "$bin" --start-at-login=on >/dev/null
check "switched on from the command line, the menu follows" \
  wait_until 10 tray_state_is "Start at Login" on
env -u DISPLAY "$bin" --start-at-login=off >/dev/null
check "switched off from the command line, the menu follows" \
  wait_until 10 tray_state_is "Start at Login" off

# --- The page's web process killed.
read -r x y w h <<<"$(geometry)"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/card-before.png" 2>/dev/null
old_pages=$(web_processes)
check "the widget has a web process ($old_pages)" test -n "$old_pages"
kill -KILL $old_pages
new_process() { local now; now=$(web_processes); [ -n "$now" ] && [ "$now" != "$old_pages" ]; }
check "a new web process starts after a SIGKILL" wait_until 5 new_process
check "the page starts again" wait_until 5 page_starts_are 2
check "one line says so ($(grep -m1 "web process ended" "$log"))" \
  test "$(grep -c "the page's web process ended (crashed); loading the page again in 0.25 s" "$log")" = 1
check "the page's start-up ran again (update status listener)" \
  wait_until 5 listener_lines_are 2
check "its events are intact" \
  bash -c '[ "$(grep "\[probe\] page-start" "$1" | tail -n1 | sed "s/.*events=//")" = "$(sed -n "s/.*\[probe\] added events=//p" "$1")" ]' _ "$log"
wait_until 5 shown_are 2
check "the events are shown again ($(grep '\[probe\] shown' "$log" | tail -n1 | cut -c1-120))" \
  bash -c 'grep "\[probe\] shown" "$1" | tail -n1 | grep -q "Harbour Trip.*Exam Day"' _ "$log"
sleep 1
read -r x y w h <<<"$(geometry)"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/card-after.png" 2>/dev/null
differing=$(compare -metric AE -fuzz 8% "$out/card-before.png" "$out/card-after.png" null: 2>&1)
check "the card is drawn as before ($differing of $((w * h)) pixels differ)" \
  test "${differing%%.*}" -lt $((w * h / 50))
card_pixel=$(convert "$out/card-after.png" -format "%[pixel:p{175,200}]" info:)
check "the card's middle is the card, not the desktop ($card_pixel)" \
  bash -c '[[ $1 != "srgb(95,127,150)" && $1 != "srgb(128,128,128)" ]]' _ "$card_pixel"
old_pages=$(web_processes)
kill -KILL $old_pages
wait_until 5 new_process
check "ending again soon after waits longer (0.50 s)" wait_until 5 \
  grep -q "the page's web process ended (crashed), 2 times in a row; loading the page again in 0.50 s" "$log"
check "and the page comes back again" wait_until 5 page_starts_are 3

# --- The About dialog.
e2e_tray_click "About Velmora Widget"
about=
wait_until 5 bash -c 'xdotool search --onlyvisible --name "^About Velmora Widget$" >/dev/null'
about=$(xdotool search --onlyvisible --name "^About Velmora Widget$" 2>/dev/null | head -n1)
if [ -n "$about" ]; then
  sleep 0.5
  import -window "$about" "$out/about.png" 2>/dev/null
  # The icon's ring is a burnt orange (180, 83, 9) that nothing else in the dialog has.
  orange=$(convert "$out/about.png" -fx "(r>0.55 && g>0.2 && g<0.5 && b<0.25)" -format "%[fx:round(mean*w*h)]" info:)
  check "the About dialog shows the program's icon ($orange icon-coloured pixels)" test "$orange" -gt 400
  # Closed as a user would (a window destroyed from outside makes GTK itself complain).
  xdotool windowfocus "$about" 2>/dev/null
  xdotool key --window "$about" Escape 2>/dev/null
  check "the About dialog closes" wait_until 5 bash -c '! xdotool search --onlyvisible --name "^About Velmora Widget$" >/dev/null' 
else
  fail "the About dialog opens"
fi

# --- Quit, and the events after a restart.
e2e_tray_click Quit
wait_for_exit 20
status=$?
check "Quit ends the widget with status 0, got $status" test "$status" = 0
check "no GLib warning or critical from start-up to quit ($(glib_warnings "$log" | head -n1))" \
  no_glib_warnings "$log"
log=$out/restart.log
if start_widget "$bin" "$log"; then
  wait_until 10 grep -q '\[probe\] shown' "$log"
  check "after a restart every event is there ($(sed -n 's/.*\[probe\] page-start //p' "$log"))" \
    bash -c '[ "$(sed -n "s/.*\[probe\] page-start events=//p" "$2")" = "$(sed -n "s/.*\[probe\] added events=//p" "$1")" ]' \
    _ "$out/first.log" "$log"
  check "and shown" bash -c 'grep "\[probe\] shown" "$1" | grep -q "Harbour Trip.*Exam Day"' _ "$log"
  stop_widget
else
  fail "the widget starts again (see $log)"
fi
unset VELMORA_E2E_SCRIPT

# --- No session bus: the lock file keeps the widget single.
log=$out/no-bus.log
if DBUS_SESSION_BUS_ADDRESS=unix:path=$e2e_tmp/no-bus start_widget "$bin" "$log"; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=$e2e_tmp/no-bus timeout 60 "$bin" >"$out/no-bus-second.log" 2>&1
  status=$?
  check "without a session bus a second start exits with status 0, got $status" test "$status" = 0
  check "saying a widget already runs" grep -q "already running" "$out/no-bus-second.log"
  check "and leaves one window ($(windows | tr '\n' ' '))" test "$(windows)" = "$wid"
  stop_widget
  DBUS_SESSION_BUS_ADDRESS=unix:path=$e2e_tmp/no-bus start_widget "$bin" "$out/no-bus-again.log"
  check "once it has ended the next start runs" test -n "$wid"
  stop_widget
else
  fail "without a session bus the widget starts (see $log)"
fi
check "no sanitizer report in any run ($(grep -lE 'Sanitizer|runtime error' "$out"/*.log "$out"/*.err | head -n1))" \
  bash -c '! grep -qE "Sanitizer|runtime error" "$@"' _ "$out"/*.log "$out"/*.err
finish
