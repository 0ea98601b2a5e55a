# Desktop pieces for the end-to-end scripts, on top of lib.sh: a private session bus, two
# monitors, the tray's exported menu read and clicked over the bus, a panel that hosts tray
# icons, and a compositor started and stopped at will. Source lib.sh first, then this file.
#
#   e2e_session_bus "$@"        first line after sourcing: reruns the script on a bus of its own
#   e2e_init_two_monitors NAME  e2e_init with two 1920 x 1080 monitors, the primary on the right
#   e2e_monitors                GDK's monitors, one line each: x y width height primary scale
#   e2e_tray_wait / e2e_tray_items / e2e_tray_click LABEL
#   e2e_start_tray_watcher / e2e_start_xembed_tray
#   e2e_start_compositor / e2e_stop_compositor

e2e_desktop_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Debian's interpreter, which has the GObject bindings (another python3 may come first on PATH).
e2e_python=/usr/bin/python3

# e2e_session_bus "$@": runs the rest of the script inside dbus-run-session, so the widget's
# single-instance name, its tray icon and every bus call stay on a private bus that ends with
# the script, never the user's own session.
e2e_session_bus() {
  # exec keeps the process id, so the rerun script's parent is the dbus-run-session started
  # here; any other parent means the script was started afresh and needs its own bus.
  if [ "${VELMORA_E2E_PRIVATE_BUS:-}" != "$PPID" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "FAIL: missing tool dbus-run-session"; exit 1; }
    # The bus daemon's own notices (activation, fd limits) go to its standard error.
    VELMORA_E2E_PRIVATE_BUS=$$ exec dbus-run-session -- bash "$0" "$@" 2> >(grep --line-buffered -v '^dbus-daemon' >&2)
  fi
}

# Xorg with the dummy video driver: Xvfb keeps one monitor whatever xrandr says, while this
# server has real RandR outputs, so GDK sees monitors come and go as on a desktop.
e2e_start_xorg_two_monitors() {
  command -v Xorg >/dev/null || { echo "FAIL: missing tool Xorg"; return 1; }
  cat >"$e2e_tmp/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
CONF
  Xorg "$DISPLAY" -config "$e2e_tmp/xorg.conf" -logfile "$e2e_tmp/xorg.log" -noreset \
    -nolisten tcp -novtswitch -sharevts >"$e2e_tmp/xorg.out" 2>&1 &
  e2e_pids+=($!)
  local _
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "FAIL: Xorg did not start, see $e2e_tmp/xorg.log"; return 1; }
  # The CVT timing of 1920 x 1080 at 60 Hz; the dummy driver accepts any mode it is given.
  xrandr --newmode e2e1920 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync &&
    xrandr --addmode DUMMY0 e2e1920 && xrandr --addmode DUMMY1 e2e1920 &&
    xrandr --output DUMMY0 --mode e2e1920 --pos 0x0 \
      --output DUMMY1 --mode e2e1920 --pos 1920x0 --primary
}

# e2e_init_two_monitors NAME: as e2e_init, on a 3840 x 1080 desktop of two monitors, DUMMY0 at
# 0,0 and the primary DUMMY1 at 1920,0.
e2e_init_two_monitors() {
  e2e_x_server=e2e_start_xorg_two_monitors
  e2e_init "$1"
  if [ "$(xrandr --listmonitors | head -n1)" != "Monitors: 2" ]; then
    fail "two monitors"
    finish
  fi
}

# e2e_monitors: the monitors as GDK reports them to the widget (logical pixels), primary
# first: "x y width height primary scale".
e2e_monitors() {
  "$e2e_python" - <<'PY'
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
display = Gdk.Display.get_default()
monitors = [display.get_monitor(i) for i in range(display.get_n_monitors())]
for m in sorted(monitors, key=lambda m: not m.is_primary()):
    g = m.get_geometry()
    print(g.x, g.y, g.width, g.height, int(m.is_primary()), m.get_scale_factor())
PY
}

# e2e_remove_monitor OUTPUT / e2e_restore_monitor OUTPUT X Y [--primary]: unplug and plug back.
e2e_remove_monitor() { xrandr --output "$1" --off; }
e2e_restore_monitor() {
  local output=$1 x=$2 y=$3
  shift 3
  xrandr --output "$output" --mode e2e1920 --pos "${x}x${y}" "$@"
}

# The tray icon's menu as the session bus carries it (the indicator's exported dbusmenu).
e2e_tray_wait() { "$e2e_python" "$e2e_desktop_dir/tray_menu.py" wait "${1:-10}"; }
# e2e_tray_items: "id kind toggle-type state label" per top-level item, top to bottom.
e2e_tray_items() { "$e2e_python" "$e2e_desktop_dir/tray_menu.py" items; }
# e2e_tray_labels: the labels alone, one per line; a separator is "---".
e2e_tray_labels() {
  e2e_tray_items | awk -F '\t' '{ print ($2 == "separator" ? "---" : $5) }'
}
e2e_tray_click() { "$e2e_python" "$e2e_desktop_dir/tray_menu.py" click "$1"; }

# e2e_start_tray_watcher: a StatusNotifierWatcher, as a panel offers: the indicator registers
# with it ("item NAME PATH" lines in $e2e_tmp/tray-watcher.log) instead of falling back to an
# XEmbed icon.
e2e_start_tray_watcher() {
  "$e2e_python" "$e2e_desktop_dir/sni_watcher.py" >"$e2e_tmp/tray-watcher.log" 2>&1 &
  e2e_pids+=($!)
  wait_until 5 grep -q '^ready' "$e2e_tmp/tray-watcher.log"
}

# e2e_start_xembed_tray: an XEmbed system tray (trayer) along the top left of the screen; an
# indicator with no watcher on the bus shows its icon there.
e2e_start_xembed_tray() {
  command -v trayer >/dev/null || { echo "FAIL: missing tool trayer"; return 1; }
  trayer --edge top --align left --widthtype pixel --width 200 --heighttype pixel --height 24 \
    >"$e2e_tmp/trayer.log" 2>&1 &
  e2e_pids+=($!)
  wait_until 5 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null &&
    xdotool search --class trayer >/dev/null"
}

# e2e_composited: whether GDK sees a compositor on the screen, as the widget would.
e2e_composited() {
  [ "$("$e2e_python" -c 'import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
print(int(Gdk.Screen.get_default().is_composited()))')" = 1 ]
}

e2e_compositor_pid=
# e2e_start_compositor / e2e_stop_compositor: a compositor comes and goes while the widget runs.
# Set e2e_compositor=0 before e2e_init so that the desktop starts without one.
e2e_start_compositor() {
  xcompmgr >"$e2e_tmp/xcompmgr.log" 2>&1 &
  e2e_compositor_pid=$!
  e2e_pids+=($!)
  wait_until 5 e2e_composited
}
e2e_stop_compositor() {
  if [ -n "$e2e_compositor_pid" ]; then
    kill "$e2e_compositor_pid" 2>/dev/null
    wait "$e2e_compositor_pid" 2>/dev/null
    e2e_compositor_pid=
  fi
  wait_until 5 e2e_not_composited
}
e2e_not_composited() { ! e2e_composited; }

# e2e_accessibility_bus: the widget started from now on joins the accessibility bus (AT-SPI),
# where tests/e2e/menu_items.py reads its open menus. The bus is started on demand by the
# session bus, which was started before e2e_init: it is told this run's folders first, or its
# socket would sit in the user's real home, shared with every other run.
e2e_accessibility_bus() {
  unset NO_AT_BRIDGE
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.UpdateActivationEnvironment \
    "{'HOME': '$HOME', 'XDG_RUNTIME_DIR': '$XDG_RUNTIME_DIR', 'DISPLAY': '$DISPLAY'}" >/dev/null
}
