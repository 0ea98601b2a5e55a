#!/usr/bin/env bash
# Removes what packaging/install-user.sh installed for the current user: the program, its
# menu entry, its start-at-login entry, its icons and its cache, and a program left inside the
# data folder by an older install. The widget's data (events, view choices) in
# $XDG_DATA_HOME/velmora-widget and its remembered place in $XDG_CONFIG_HOME/velmora-widget
# are kept unless --purge is given.
#
#   uninstall-user.sh [--purge]
#
# It finds the program in ~/.local/lib/velmora-widget, or in PREFIX when the install used
# one; the copy that the install leaves beside the program finds it there. It refuses while
# the installed widget is running, since the widget writes its data as it quits.
set -euo pipefail

prog=uninstall-user
die() {
  echo "$prog: $*" >&2
  exit 1
}

purge=0
case ${1:-} in
  "") ;;
  --purge) purge=1 ;;
  *)
    echo "usage: $0 [--purge]" >&2
    exit 2
    ;;
esac
[ $# -le 1 ] || die "too many arguments"

[ -n "${HOME:-}" ] || die "HOME is not set"
app_id=app.velmora.velmorawidget
bundle_name="Velmora Widget.app"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
cache_home=${XDG_CACHE_HOME:-$HOME/.cache}
if [ -n "${PREFIX:-}" ]; then
  lib_dir=$PREFIX
elif [ -d "$here/$bundle_name" ]; then
  lib_dir=$here
else
  lib_dir=$HOME/.local/lib/velmora-widget
fi
data_dir=$data_home/velmora-widget
[[ $data_home == /* && $lib_dir == /* && $config_home == /* && $cache_home == /* ]] ||
  die "PREFIX and the XDG folders must be absolute paths"

# Every place a bundle of an install may be: where programs go, and inside the data folder
# (older installs).
bundles=("$lib_dir/$bundle_name")
[ "$(realpath -m "$data_dir")" = "$(realpath -m "$lib_dir")" ] || bundles+=("$data_dir/$bundle_name")

# A running widget would write its storage again as it quits, and keep the program's files
# open; ask for it to be quit first.
running=()
for exe_link in /proc/[0-9]*/exe; do
  target=$(readlink "$exe_link" 2>/dev/null) || continue
  for b in "${bundles[@]}"; do
    case $target in
      "$(realpath -m "$b")"/*) running+=("$(basename "$(dirname "$exe_link")")") ;;
    esac
  done
done
[ ${#running[@]} -eq 0 ] ||
  die "Velmora Widget is running (process ${running[*]}); quit it from its menu (a right click on the widget, or its tray icon), then run this again"

# --- Start at login: through the widget's own option when this version has it, then the
# entry itself in case the option left it (or the version had none).
autostart=$config_home/autostart/$app_id.desktop
executable="$lib_dir/$bundle_name/Contents/MacOS/velmora_widget"
if [ -x "$executable" ]; then
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$executable" --help 2>/dev/null || true)
  if [[ $help == *--start-at-login* ]]; then
    "$executable" --start-at-login=off || true
  fi
fi
rm -f "$autostart"

# --- Menu entries: this install's and an older install's.
applications=$data_home/applications
rm -f "$applications/$app_id.desktop"
if [ -f "$applications/velmora-widget.desktop" ] &&
  grep -qx 'Name=Velmora Widget' "$applications/velmora-widget.desktop"; then
  rm -f "$applications/velmora-widget.desktop"
fi

# --- Icons: every size of the program's icon and the symbolic one.
hicolor=$data_home/icons/hicolor
icon_dirs=()
if [ -d "$hicolor" ]; then
  while IFS= read -r -d '' icon; do
    rm -f "$icon"
    icon_dirs+=("$(dirname "$icon")")
  done < <(find "$hicolor" -mindepth 3 -maxdepth 3 -path '*/apps/*' \
    \( -name "$app_id.png" -o -name "$app_id.svg" -o -name "$app_id-symbolic.svg" \) -print0)
  if [ -f "$hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$hicolor" || true
  fi
fi

# --- The program: the bundle, what the updater keeps beside it (its lock, the previous
# bundle and the record of an update on trial, and any folder it left), and the uninstaller
# copy. Only these: PREFIX may be a folder holding other things.
for b in "${bundles[@]}"; do
  parent=$(dirname "$b")
  [ -d "$parent" ] || continue
  rm -rf "$b" "$parent/.$bundle_name.update-lock" "$parent/.$bundle_name.previous" \
    "$parent/.$bundle_name.update-state"
  find "$parent" -maxdepth 1 \( -name '.velmora-bundle.*' -o -name '.velmora-update-*' \) \
    -exec rm -rf {} +
done
rm -f "$lib_dir/uninstall-user.sh"

# --- What the web view keeps besides the data: its cache, and the tray icon's copy.
rm -rf "$cache_home/velmora-widget"
[ -z "${XDG_RUNTIME_DIR:-}" ] || rm -rf "$XDG_RUNTIME_DIR/velmora-widget"

if [ "$purge" -eq 1 ]; then
  # The events and view choices, and the remembered place of the window, so that a later
  # install starts afresh at the top right.
  rm -rf "$data_dir" "$config_home/velmora-widget"
fi

# Folders that are now empty go too, up to HOME; outside HOME, up to the base folder given.
prune() { # prune DIR BASE
  local dir=$1 stop=$2
  [[ $dir != "$HOME"/* ]] || stop=$HOME
  while [ "$dir" != "$stop" ] && [[ $dir == "$stop"/* ]] && [ -d "$dir" ] &&
    [ -z "$(ls -A "$dir")" ]; do
    rmdir "$dir"
    dir=$(dirname "$dir")
  done
}
if [ -d "$lib_dir" ] && [ -z "$(ls -A "$lib_dir")" ]; then rmdir "$lib_dir"; fi
prune "$(dirname "$lib_dir")" "$(dirname "$lib_dir")"
for dir in "${icon_dirs[@]+"${icon_dirs[@]}"}"; do prune "$dir" "$data_home"; done
prune "$applications" "$data_home"
prune "$data_home" "$data_home"
prune "$(dirname "$autostart")" "$config_home"
prune "$cache_home" "$cache_home"

echo "removed Velmora Widget"
if [ "$purge" -eq 0 ] && [ -d "$data_dir" ]; then
  echo "your events and view choices are kept in $data_dir (uninstall with --purge to remove them)"
fi
