#!/usr/bin/env bash
# The widget on a desktop like a user's: a session bus of its own, two monitors with the
# primary on the right, the tray menu read and clicked through the indicator's exported menu on
# the bus, a panel that takes the tray icon, the command line without a display, and the
# sanitizer build living on past the web engine's first clean-up. Its place: the primary's top
# right, a drag remembered across a restart, a place off every monitor forgotten, a window
# brought back from an unplugged monitor, the right edge kept through a change of view. The
# card's menu with no tray host: a right click or Shift+F10 opens the tray menu's items on the
# card, never the browser's, while a text field keeps its editing menu; the card's shape on a
# desktop without a compositor.
# Usage: tests/e2e/desktop_e2e.sh [path/to/velmora_widget]
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
# No compositor at first: the window is shaped to its card, and one is started and stopped
# later on.
e2e_compositor=0
e2e_init_two_monitors desktop-e2e
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }
# The widget on the accessibility bus, where its context menu's items are read.
e2e_accessibility_bus || fail "the session bus takes this run's folders"
place_file=$XDG_CONFIG_HOME/velmora-widget/window-place.json

map_state() { xwininfo -id "$wid" | awk '/Map State/{print $NF}'; }
no_sanitizer_report() { ! grep -q 'runtime error\|ERROR: AddressSanitizer' "$1"; }

at() { # at X Y: the window's top-left corner is there
  local x y
  read -r x y _ _ <<<"$(geometry)"
  [ "$x $y" = "$1 $2" ]
}
right_edge() { # the window's right edge, x + width
  local x w
  read -r x _ w _ <<<"$(geometry)"
  echo $((x + w))
}
width_is() { [ "$(geometry | cut -d' ' -f3)" = "$1" ]; }
pixel() { # pixel X Y: "#RRGGBB" of the screen at window coordinates X Y
  local x y
  read -r x y _ _ <<<"$(geometry)"
  import -window root -crop "1x1+$((x + $1))+$((y + $2))" +repage -depth 8 txt:- 2>/dev/null |
    awk 'NR == 2 {print $3}'
}
desktop_colour='#5F7F96'
# Just outside the card's rounded top-left corner and in the margin left of it.
corners_show_the_desktop() {
  [ "$(pixel 11 11)" = "$desktop_colour" ] && [ "$(pixel 4 100)" = "$desktop_colour" ] &&
    [ "$(pixel $(($(geometry | cut -d' ' -f3) - 12)) 11)" = "$desktop_colour" ]
}
corners_not_black() { [ "$(pixel 11 11)" != "#000000" ] && [ "$(pixel 4 100)" != "#000000" ]; }
shape() { # the window's bounding shape "WIDTHxHEIGHT+X+Y" as the X server keeps it, or none
  xwininfo -shape -id "$wid" | awk '/Window shape extents:/ {s = $NF} END {print s ? s : "none"}'
}
shaped_to_card() { # the shape is the card: 10 px in from every edge
  local w h
  read -r _ _ w h <<<"$(geometry)"
  [ "$(shape)" = "$((w - 20))x$((h - 20))+10+10" ]
}
not_shaped() {
  local w h
  read -r _ _ w h <<<"$(geometry)"
  [ "$(shape)" = none ] || [ "$(shape)" = "${w}x${h}+0+0" ]
}
popup_menus() { # ids of the context menus open on the screen
  local w
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xwininfo -id "$w" | grep -q IsViewable &&
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU &&
      echo "$w"
  done
}
menu_items() { "$e2e_python" "$e2e_desktop_dir/menu_items.py" | tr '\n' ';'; }
card_menu() { "$e2e_python" "$e2e_desktop_dir/card_menu.py" "$@"; }
card_menu_items() { card_menu items | tr '\n' ';'; } # separators as "---", as e2e_tray_labels
no_menu_open() { [ -z "$(popup_menus)" ] && [ -z "$(card_menu_items)" ]; }
right_click_card() { xdotool mousemove --window "$wid" 100 150 sleep 0.3 click 3 sleep 1; }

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

# The page logs each press it receives as one.
cat >"$e2e_tmp/presses.js" <<'JS'
document.addEventListener("pointerdown", (e) => console.info(`[e2e] pointerdown ${e.button}`), true);
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/presses.js
log=$out/run1.log
started=$(date +%s)
if ! start_widget "$bin" "$log"; then fail "the widget opens a window"; finish; fi
pass "the widget opens a window"
read -r x y w h <<<"$(geometry)"
echo "info: the window opened at ($x, $y), ${w} x ${h}"
check "it opens at the top right of the primary, from that monitor's origin (3470, 20)" \
  wait_until 5 at 3470 20
sleep 1

# No compositor: the window is cut to the card, the desktop shows at its corners and margins.
check "without a compositor the window is shaped to the card ($(shape))" wait_until 5 shaped_to_card
check "and a pixel just outside the card's corner is the desktop's colour, not black" \
  corners_show_the_desktop
check "while the card itself is drawn" test "$(pixel 100 150)" != "$desktop_colour"
import -window root -crop "400x500+$((x - 30))+0" +repage "$out/no-compositor.png" 2>/dev/null

# A press and release in the same instant on the heading starts no move.
xdotool mousemove --window "$wid" 80 90 sleep 0.3 mousedown 1 mouseup 1 sleep 0.5
xdotool mousemove 1000 600 sleep 0.3 mousemove 1200 700 sleep 0.5 mousemove 900 500 sleep 0.5
check "a zero-length press and release on the heading leaves the window where it was" \
  at 3470 20
check "and remembers no place" test ! -e "$place_file"

# The concise view keeps the right edge; the shape follows the new size.
edge=$(right_edge)
dot=$(hover_dots && find_color ffbd2e)
if [ -n "$dot" ]; then
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $dot click 1
  check "a concise toggle makes the window 320 wide" wait_until 5 width_is 320
  check "and keeps its right edge at $edge (now $(right_edge))" wait_until 5 test "$(right_edge)" = "$edge"
  check "the shape follows the card's new size ($(shape))" wait_until 5 shaped_to_card
  check "and its corners still show the desktop" wait_until 5 corners_show_the_desktop
  import -window root -crop "400x500+$((x - 30))+0" +repage "$out/no-compositor-concise.png" 2>/dev/null
  check "the full view again" click_color ffbd2e
  check "is 350 wide" wait_until 5 width_is 350
  check "with the right edge still at $edge (now $(right_edge))" test "$(right_edge)" = "$edge"
else
  fail "the concise control shows on hover"
fi

# A compositor starting and stopping: the shape goes and comes back.
e2e_start_compositor
check "with a compositor the window is no longer cut ($(shape))" wait_until 5 not_shaped
check "and its see-through corners are not black" corners_not_black
e2e_stop_compositor
check "the compositor gone, the window is shaped to the card again" wait_until 5 shaped_to_card
check "and the desktop shows at its corners" wait_until 5 corners_show_the_desktop

# The primary unplugged while the widget sits on it: the widget comes back to the top right of
# the monitor left, not where the window manager would leave it.
e2e_remove_monitor DUMMY1
monitor_count_is() { [ "$(e2e_monitors | wc -l)" = "$1" ]; }
check "a monitor can be unplugged, and GDK sees it go" wait_until 5 monitor_count_is 1
read -r back_x back_y <<<"$(e2e_monitors | awk '{print $1 + $3 - 370, $2 + 20}')"
check "the widget that sat on it comes back to the top right of the one left ($back_x, $back_y), at $(geometry)" \
  wait_until 5 at "$back_x" "$back_y"
check "and that is not remembered as the user's place" test ! -e "$place_file"
e2e_restore_monitor DUMMY1 1920 0 --primary
check "and plugged back" wait_until 5 monitor_count_is 2
monitors_are_first_ones() { [ "$(e2e_monitors | tr '\n' ';')" = "$monitors" ]; }
check "in the first layout again" wait_until 5 monitors_are_first_ones
check "where the widget stays, on the other monitor" at "$back_x" "$back_y"

# A drag from the heading is remembered. The window manager holds the pointer during a move,
# so the first drag's release never reaches the page; the second drag right after it must
# still start, from a press the page sees as a new one.
presses() { grep -c '\[e2e\] pointerdown 0' "$log"; }
drag_to 700 300
check "a drag takes the window to (700, 300), at $(geometry)" wait_until 5 at 700 300
before=$(presses)
drag_to 560 260
check "a second drag right after it takes the window on to (560, 260), at $(geometry)" \
  wait_until 5 at 560 260
check "its press reached the page as a press of its own ($before, then $(presses) pointerdowns)" \
  test "$(presses)" -eq $((before + 1))
saved_is() { [ "$(cat "$place_file" 2>/dev/null)" = "$1" ]; }
dragged='{"x":560.0,"y":260.0,"width":350.0}'
check "where the user left it is remembered ($(cat "$place_file" 2>/dev/null))" \
  wait_until 5 saved_is "$dragged"

check "the tray menu is on the session bus" e2e_tray_wait 10
labels=$(e2e_tray_labels | tr '\n' ';')
check "the tray menu's items in order ($labels)" \
  test "$labels" = "Show/Hide Widget;About Velmora Widget;Check for Updates;Start at Login;---;Quit;"
e2e_tray_click "Show/Hide Widget"
map_is() { [ "$(map_state)" = "$1" ]; }
check "Show/Hide Widget through the bus hides the window" wait_until 5 map_is IsUnMapped
e2e_tray_click "Show/Hide Widget"
check "and again shows it" wait_until 5 map_is IsViewable
check "where it was ($(geometry))" wait_until 5 at 560 260
sleep 1
import -window root "$out/two-monitors.png" 2>/dev/null
check "a label that is not there is an error" bash -c "! '$e2e_python' '$e2e_desktop_dir/tray_menu.py' click 'No Such Item' 2>/dev/null"

# No panel hosts tray icons in this run, as on stock GNOME: the card's own menu is the way in.
# It is the tray's menu, item for item, with the same handlers and the same check state.
read -r x y _ _ <<<"$(geometry)"
right_click_card
check "a right click on the card opens a popup menu" test -n "$(popup_menus)"
items=$(card_menu_items)
check "with the tray menu's items in the same order ($items)" test "$items" = "$labels"
import -window root -crop "500x400+$((x - 30))+$((y - 20))" +repage "$out/card-menu.png" 2>/dev/null
xdotool key Escape
check "Escape closes it ($(popup_menus))" wait_until 3 no_menu_open
xdotool windowactivate --sync "$wid" 2>/dev/null
xdotool mousemove 100 900 sleep 0.3 key shift+F10 sleep 1
items=$(card_menu_items)
check "Shift+F10 with the card focused opens the same menu ($items)" test "$items" = "$labels"
import -window root -crop "600x400+$((x - 30))+$((y - 20))" +repage "$out/card-menu-key.png" 2>/dev/null
xdotool key Escape
check "which Escape closes as well" wait_until 3 no_menu_open
tray_start_at_login() { e2e_tray_items | awk -F '\t' '$5 == "Start at Login" {print $4}'; }
right_click_card
check "Start at Login shows unchecked on the card" bash -c "! '$e2e_python' '$e2e_desktop_dir/card_menu.py' checked 'Start at Login'"
card_menu click "Start at Login"
check "Start at Login chosen on the card writes the autostart entry" wait_until 5 test -e "$entry"
check "and the tray's item shows it checked ($(tray_start_at_login))" \
  wait_until 5 test "$(tray_start_at_login)" = on
e2e_tray_click "Start at Login"
check "switched off through the tray, the entry goes" wait_until 5 test ! -e "$entry"
right_click_card
check "and the card's item shows it unchecked" bash -c "! '$e2e_python' '$e2e_desktop_dir/card_menu.py' checked 'Start at Login'"
xdotool key Escape
wait_until 3 no_menu_open
# Show/Hide on the card hides the widget; with no tray icon, starting the program again brings
# the running one back.
right_click_card
card_menu click "Show/Hide Widget"
check "Show/Hide Widget on the card hides the window" wait_until 5 map_is IsUnMapped
"$bin" >"$out/second-start.log" 2>&1
second=$?
check "a second start exits 0, got $second" test "$second" -eq 0
check "and shows the running widget again" wait_until 5 map_is IsViewable
check "where it was ($(geometry))" wait_until 5 at 560 260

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
  check "after a restart it opens where the user left it ($(geometry))" wait_until 5 at 560 260
  check "the tray icon registers with the panel" \
    wait_until 10 grep -q '^item .* /org/ayatana/NotificationItem/' "$e2e_tmp/tray-watcher.log"
  check "its menu is still read over the bus" bash -c "'$e2e_python' '$e2e_desktop_dir/tray_menu.py' items | grep -q Quit"
  e2e_tray_click "Quit"
  wait_for_exit 10
  check "and Quit still ends it" test $? -eq 0
else
  fail "the widget opens a window with a panel"
fi

# A remembered place off every monitor is not used.
printf '{"x":5000.0,"y":3000.0,"width":350.0}' >"$place_file"
log=$out/run3.log
if start_widget "$bin" "$log"; then
  check "a remembered place off every monitor falls back to the primary's top right ($(geometry))" \
    wait_until 5 at 3470 20
  sleep 1
  # A right click on the card opens the program's menu, never the browser's (nothing can
  # navigate or reload the page), here with a panel hosting the tray icon as well.
  right_click_card
  items=$(card_menu_items)
  check "a right click on the card opens the program's menu ($items)" \
    test "$items" = "Show/Hide Widget;About Velmora Widget;Check for Updates;Start at Login;---;Quit;"
  xdotool key Escape
  check "and Escape closes it" wait_until 3 no_menu_open
  # The engine may keep the right button as held after a right click whose menu it did not show.
  drag_to 3000 100
  check "a drag right after the right click moves the window, to $(geometry)" \
    wait_until 5 at 3000 100
  drag_to 3470 20
  check "and another takes it back to (3470, 20), at $(geometry)" wait_until 5 at 3470 20
  # The event form's name field keeps its editing menu.
  opened=false
  for y in 290 296 284 302 278; do
    xdotool mousemove --window "$wid" 125 "$y" sleep 0.3 click 1
    if wait_until 2 test "$(geometry | cut -d' ' -f4)" = 495; then opened=true && break; fi
  done
  check "the event form opens" $opened
  xdotool type --delay 20 "Trip"
  xdotool mousemove --window "$wid" 170 295 sleep 0.3 click 3 sleep 1
  check "a right click in its name field opens a menu" test -n "$(popup_menus)"
  items=$(menu_items)
  check "with the editing items alone ($items)" test "$items" = "Cut;Copy;Paste;Delete;Select All;"
  import -window root -crop "500x600+$((3470 - 30))+0" +repage "$out/field-menu.png" 2>/dev/null
  xdotool key Escape
  wait_until 3 no_menu_open
  # The focus is in the field: the keyboard's menu is the field's too.
  xdotool key shift+F10 sleep 1
  items=$(menu_items)
  check "Shift+F10 in the field opens its editing items, not the program's ($items)" \
    test "$items" = "Cut;Copy;Paste;Delete;Select All;"
  xdotool key Escape
  e2e_tray_click "Quit"
  wait_for_exit 10
  check "Quit ends it" test $? -eq 0
  check "no sanitizer report in the later runs" \
    bash -c "! grep -q 'runtime error\|ERROR: AddressSanitizer' '$out/run2.log' '$log'"
else
  fail "the widget opens a window with a place off every monitor"
fi

# A tray icon that cannot be made at all (its image cannot be written): the widget still
# starts, and its menu is reached on the card, Quit included.
tray_image=$XDG_RUNTIME_DIR/velmora-widget/velmora-widget-tray.png
rm -f "$tray_image" && mkdir -p "$tray_image"
log=$out/run4.log
if start_widget "$bin" "$log"; then
  check "with no tray icon the widget says so" wait_until 5 grep -q 'no tray icon' "$log"
  right_click_card
  items=$(card_menu_items)
  check "and its card still opens the whole menu ($items)" \
    test "$items" = "Show/Hide Widget;About Velmora Widget;Check for Updates;Start at Login;---;Quit;"
  card_menu click "Quit"
  wait_for_exit 10
  status=$?
  check "Quit on the card ends it with status 0, got $status" test "$status" -eq 0
  check "no sanitizer report without the tray icon" no_sanitizer_report "$log"
else
  fail "the widget starts when its tray icon cannot be made ($(tail -n 3 "$log"))"
fi
rmdir "$tray_image"
finish
