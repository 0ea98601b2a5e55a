#!/usr/bin/env bash
# The widget on a desktop like a user's: a session bus of its own, two monitors with the
# primary on the right, the tray menu read and clicked through the indicator's exported menu on
# the bus, a panel that takes the tray icon, the command line without a display, and the
# sanitizer build living on past the web engine's first clean-up.
# Usage: tests/e2e/desktop_e2e.sh [path/to/velmora_widget]
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init_two_monitors desktop-e2e
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }

map_state() { xwininfo -id "$wid" | awk '/Map State/{print $NF}'; }
no_sanitizer_report() { ! grep -q 'runtime error\|ERROR: AddressSanitizer' "$1"; }

# The command line needs neither a display nor a bus.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$bin" --version 2>&1)
check "--version without a display prints the name and version, got '$version'" \
  test "$version" = "Velmora Widget 1.0.9"
check "--help without a display lists the options" \
  bash -c "env -u DISPLAY '$bin' --help | grep -q -- '--start-at-login=on|off'"
env -u DISPLAY "$bin" --bogus >/dev/null 2>"$e2e_tmp/bogus.err"
check "an unknown option is refused with status 2" test $? -eq 2
entry=$XDG_CONFIG_HOME/autostart/app.velmora.velmorawidget.desktop
env -u DISPLAY "$bin" --start-at-login=on >/dev/null
check "--start-at-login=on writes a valid autostart entry" \
  bash -c "desktop-file-validate '$entry' && grep -qF 'Exec=\"$bin\"' '$entry'"
env -u DISPLAY "$bin" --start-at-login=off >/dev/null
check "--start-at-login=off removes it" test ! -e "$entry"

# GDK, as the widget sees the screen: the primary first.
monitors=$(e2e_monitors | tr '\n' ';')
check "GDK sees two monitors, the primary at x = 1920 ($monitors)" \
  test "$monitors" = "1920 0 1920 1080 1 1;0 0 1920 1080 0 1;"

log=$out/run1.log
started=$(date +%s)
if ! start_widget "$bin" "$log"; then fail "the widget opens a window"; finish; fi
pass "the widget opens a window"
read -r x y w h <<<"$(geometry)"
echo "info: the window opened at ($x, $y), ${w} x ${h}"

check "the tray menu is on the session bus" e2e_tray_wait 10
labels=$(e2e_tray_labels | tr '\n' ';')
check "the tray menu's items in order ($labels)" \
  test "$labels" = "Show/Hide Widget;About Velmora Widget;Check for Updates;Start at Login;---;Quit;"
e2e_tray_click "Show/Hide Widget"
map_is() { [ "$(map_state)" = "$1" ]; }
check "Show/Hide Widget through the bus hides the window" wait_until 5 map_is IsUnMapped
e2e_tray_click "Show/Hide Widget"
check "and again shows it" wait_until 5 map_is IsViewable
sleep 1
import -window root "$out/two-monitors.png" 2>/dev/null
check "a label that is not there is an error" bash -c "! '$e2e_python' '$e2e_desktop_dir/tray_menu.py' click 'No Such Item' 2>/dev/null"

e2e_remove_monitor DUMMY0
monitor_count_is() { [ "$(e2e_monitors | wc -l)" = "$1" ]; }
check "a monitor can be unplugged, and GDK sees it go" wait_until 5 monitor_count_is 1
e2e_restore_monitor DUMMY0 0 0
check "and plugged back" wait_until 5 monitor_count_is 2

# The web engine's first clean-up comes some seconds after start-up; the sanitizer build must
# live through it.
while [ $(($(date +%s) - started)) -lt 30 ] && kill -0 "$widget" 2>/dev/null; do sleep 1; done
check "the sanitizer build still runs after 30 s" kill -0 "$widget"
e2e_tray_click "Quit"
wait_for_exit 10
status=$?
check "Quit through the bus ends the widget with status 0, got $status" test "$status" -eq 0
check "no sanitizer report" no_sanitizer_report "$log"

# With a panel that hosts tray icons the indicator registers its item there.
e2e_start_tray_watcher || fail "the tray watcher starts"
log=$out/run2.log
if start_widget "$bin" "$log"; then
  check "the tray icon registers with the panel" \
    wait_until 10 grep -q '^item .* /org/ayatana/NotificationItem/' "$e2e_tmp/tray-watcher.log"
  check "its menu is still read over the bus" bash -c "'$e2e_python' '$e2e_desktop_dir/tray_menu.py' items | grep -q Quit"
  e2e_tray_click "Quit"
  wait_for_exit 10
  check "and Quit still ends it" test $? -eq 0
else
  fail "the widget opens a window with a panel"
fi
finish
