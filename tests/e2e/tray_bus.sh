# Reads the widget's tray icon from outside, the way a panel does: over the session bus, where
# the indicator publishes its icon (org.kde.StatusNotifierItem) and its menu
# (com.canonical.dbusmenu). Source after lib.sh; call start_session_bus before the widget.

tray_path=/org/ayatana/NotificationItem/velmora_widget

# start_session_bus: a private session bus for this run, stopped with the display. Started
# directly, it leaves no address file in HOME (as dbus-launch would).
start_session_bus() {
  local info
  info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=${info%%$'\n'*}
  e2e_pids+=("${info##*$'\n'}")
}

bus() {
  local env
  env=$(dbus-launch --sh-syntax) || return 1
  eval "$env"
  e2e_pids+=("$DBUS_SESSION_BUS_PID")
}

bus() { gdbus call --session --timeout 5 "$@" 2>/dev/null; }

# tray_bus_name PID: the bus name of the process PID, which owns the tray icon.
tray_bus_name() {
  local name owner
  for name in $(bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    owner=$(bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | grep -o '[0-9]\+' | tail -n1)
    if [ "$owner" = "$1" ] &&
      bus --dest "$name" --object-path "$tray_path" --method org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierItem Id >/dev/null; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

# tray_icon_name PID: the icon the tray shows, a theme icon name or a file's path.
tray_icon_name() {
  local name
  name=$(tray_bus_name "$1") || return 1
  bus --dest "$name" --object-path "$tray_path" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconName | sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}

# tray_menu_labels PID: the menu's item labels, top to bottom, one a line ("-" for a separator).
tray_menu_labels() {
  local name
  name=$(tray_bus_name "$1") || return 1
  bus --dest "$name" --object-path "$tray_path/Menu" --method com.canonical.dbusmenu.GetLayout \
    -- 0 -1 '@as []' | grep -o "'label': <'[^']*'>\|'type': <'separator'>" |
    sed "s/^'label': <'\(.*\)'>$/\1/; s/^'type': <'separator'>$/-/"
}
