#!/usr/bin/env bash
# Builds the widget and installs it for the current user, program and data kept apart:
#   the program     ~/.local/lib/velmora-widget/Velmora Widget.app   (PREFIX overrides the folder)
#                   and beside it uninstall-user.sh, which removes it again
#   a menu entry    $XDG_DATA_HOME/applications/app.velmora.velmorawidget.desktop
#   icons           $XDG_DATA_HOME/icons/hicolor/*/apps/app.velmora.velmorawidget*
#   start at login  $XDG_CONFIG_HOME/autostart/app.velmora.velmorawidget.desktop, written by
#                   the widget itself when it offers that option
# The widget's data (events, view choices) stays in $XDG_DATA_HOME/velmora-widget, which an
# install never touches. An older install kept the program inside that data folder; it is
# moved out and the data left as it was. Running the script again gives the same result.
# The program's folder belongs to the user, so the widget can later update itself there
# without asking for a password.
#
#   packaging/install-user.sh [--binary PATH] [--no-start-at-login]
#
# --binary installs an executable built elsewhere instead of building one. Building installs
# only what building needs (scripts/install-deps.sh --build-only), none of the test tools.
set -euo pipefail

prog=install-user
die() {
  echo "$prog: $*" >&2
  exit 1
}
usage() {
  echo "usage: $0 [--binary PATH] [--no-start-at-login]" >&2
  exit 2
}

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app_id=app.velmora.velmorawidget
bundle_name="Velmora Widget.app"
binary=""
start_at_login=1
while [ $# -gt 0 ]; do
  case $1 in
    --binary)
      [ $# -ge 2 ] || die "--binary needs a path"
      binary=$2
      shift 2
      ;;
    --no-start-at-login)
      start_at_login=0
      shift
      ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
done

[ -n "${HOME:-}" ] || die "HOME is not set"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
lib_dir=${PREFIX:-$HOME/.local/lib/velmora-widget}
data_dir=$data_home/velmora-widget
[[ $data_home == /* && $lib_dir == /* ]] ||
  die "XDG_DATA_HOME and PREFIX must be absolute paths (got '$data_home', '$lib_dir')"
[ "$(realpath -m "$lib_dir")" != "$(realpath -m "$data_dir")" ] ||
  die "PREFIX must not be the data folder $data_dir: the program and the data are kept apart"

# --- The executable.
if [ -z "$binary" ]; then
  bash "$repo_root/scripts/install-deps.sh" --build-only
  build_dir=$repo_root/build/release
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$repo_root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target velmora_widget
  binary=$build_dir/velmora_widget
fi
[ -f "$binary" ] && [ -x "$binary" ] || die "$binary is not an executable file"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
bash "$repo_root/host/icons/render_icons.sh" hicolor "$staging/icons" "$app_id"

# --- The program: the bundle (replaced whole, only once the new one is complete) and the
# uninstaller beside it. An update on trial ends with an install by hand: the updater's record
# of it and the previous bundle it kept go first, so that the record can never roll the fresh
# bundle back to the kept one.
rm -rf "$lib_dir/.$bundle_name.previous" "$lib_dir/.$bundle_name.update-state"
bundle=$("$repo_root/packaging/make-bundle.sh" "$binary" "$lib_dir")
executable="$bundle/Contents/MacOS/velmora_widget"
install -m 0755 "$repo_root/packaging/uninstall-user.sh" "$lib_dir/uninstall-user.sh"

# --- Icons into the user's hicolor theme.
icons=$data_home/icons
(cd "$staging/icons" && find hicolor -type f) | while IFS= read -r f; do
  mkdir -p "$icons/$(dirname "$f")"
  install -m 0644 "$staging/icons/$f" "$icons/$f"
done
# A theme cache that exists must list the new icons; without one the folders are read.
if [ -f "$icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -f -t "$icons/hicolor" || true
else
  touch "$icons/hicolor"
fi

# --- The menu entry: the repository's entry with Exec and TryExec naming the bundle.
# Exec takes a quoted argument: inside the quotes ", `, $ and \ are escaped with a backslash,
# and the whole value then escapes \ once more as every desktop-entry string does; a literal
# % is written %%.
exec_quote() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '"%s"' "$s"
}
# Other string values escape only the backslash and line breaks.
string_value() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//$'\n'/\\n}
  printf '%s' "$s"
}
applications=$data_home/applications
mkdir -p "$applications"
entry=$applications/$app_id.desktop
tmp=$(mktemp "$applications/.$app_id.desktop.XXXXXX")
exec_line="Exec=$(exec_quote "$executable")"
try_exec_line="TryExec=$(string_value "$executable")"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf '%s\n' "$exec_line" ;;
    TryExec=*) printf '%s\n' "$try_exec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$repo_root/packaging/linux/$app_id.desktop" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"
# The entry names no file types, so there is no MIME cache to refresh: menus notice the file.

# --- An older install: the bundle inside the data folder and an entry of another name. The
# new bundle is in place, so the old one goes; the data folder's other contents (the web
# view's storage with the user's events and choices) stay exactly as they are.
if [ -e "$data_dir/$bundle_name" ] && [ "$(realpath -m "$data_dir")" != "$(realpath -m "$lib_dir")" ]; then
  rm -rf "${data_dir:?}/$bundle_name" "$data_dir/.$bundle_name.update-lock" \
    "$data_dir/.$bundle_name.previous" "$data_dir/.$bundle_name.update-state"
  find "$data_dir" -maxdepth 1 \( -name '.velmora-bundle.*' -o -name '.velmora-update-*' \) \
    -exec rm -rf {} +
  echo "moved the program out of $data_dir (your data there is kept)"
fi
old_entry=$applications/velmora-widget.desktop
if [ -f "$old_entry" ] && grep -qx 'Name=Velmora Widget' "$old_entry"; then
  rm -f "$old_entry"
fi

# --- Start at login, through the widget's own option when this version has it. The check
# runs without a display, so a version without any options cannot open its window here.
if [ "$start_at_login" -eq 1 ]; then
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$executable" --help 2>/dev/null || true)
  if [[ $help == *--start-at-login* ]]; then
    "$executable" --start-at-login=on
    echo "starts at login (turn it off in the tray menu)"
  else
    echo "this version cannot start at login by itself"
  fi
fi

echo "installed $bundle"
echo "menu entry $entry"
echo "to remove it: $lib_dir/uninstall-user.sh [--purge]"
