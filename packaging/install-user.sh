#!/usr/bin/env bash
# Builds the release binary and installs the widget for the current user:
#   the bundle     $PREFIX/Velmora Widget.app   (PREFIX default: ~/.local/share/velmora-widget)
#   a menu entry   ~/.local/share/applications/velmora-widget.desktop
# Running it again replaces both with the same result. The bundle sits in a directory the
# user owns, so the widget can later update itself without asking for a password.
#
#   packaging/install-user.sh [--binary PATH]
#
# --binary installs an executable built elsewhere instead of running `make build-release`.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=""
while [ $# -gt 0 ]; do
  case $1 in
    --binary)
      [ $# -ge 2 ] || { echo "install-user: --binary needs a path" >&2; exit 2; }
      binary=$2
      shift 2
      ;;
    *)
      echo "usage: $0 [--binary PATH]" >&2
      exit 2
      ;;
  esac
done

if [ -z "$binary" ]; then
  make -C "$repo_root" build-release
  binary="$repo_root/build/release/velmora_widget"
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
prefix=${PREFIX:-$data_home/velmora-widget}
bundle=$("$repo_root/packaging/make-bundle.sh" "$binary" "$prefix")
executable="$bundle/Contents/MacOS/velmora_widget"
icon="$bundle/Contents/Resources/icon.png"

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

applications="$data_home/applications"
mkdir -p "$applications"
entry="$applications/velmora-widget.desktop"
tmp=$(mktemp "$applications/.velmora-widget.desktop.XXXXXX")
trap 'rm -f "$tmp"' EXIT
cat >"$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velmora Widget
Comment=A minimal desktop velmora widget.
Exec=$(exec_quote "$executable")
Icon=$(string_value "$icon")
Terminal=false
Categories=Utility;
StartupNotify=false
DESKTOP
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"
trap - EXIT

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
echo "installed $bundle"
echo "menu entry $entry"
