#!/usr/bin/env bash
# Lays out the application bundle around a built executable:
#   OUT_DIR/Velmora Widget.app/Contents/MacOS/velmora_widget
#   OUT_DIR/Velmora Widget.app/Contents/Resources/icon.png
# The same directory shape serves every platform, so update packages and the installer have
# one code path. An existing bundle in OUT_DIR is replaced whole, and only once the new one is
# complete, so a failed run leaves the old bundle as it was.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_BINARY OUT_DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage

binary=$1
out_dir=$2
bundle_name="Velmora Widget.app"
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
icon="$repo_root/host/icons/icon.png"

if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then
  echo "make-bundle: $binary is not an executable file" >&2
  exit 1
fi
if [ ! -f "$icon" ]; then
  echo "make-bundle: the icon $icon is missing" >&2
  exit 1
fi

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
staging=$(mktemp -d "$out_dir/.velmora-bundle.XXXXXX")
cleanup() { rm -rf "$staging"; }
trap cleanup EXIT

bundle="$staging/$bundle_name"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
cp "$binary" "$bundle/Contents/MacOS/velmora_widget"
chmod 0755 "$bundle/Contents/MacOS/velmora_widget"
cp "$icon" "$bundle/Contents/Resources/icon.png"
chmod 0644 "$bundle/Contents/Resources/icon.png"
chmod -R go-w "$bundle"

target="$out_dir/$bundle_name"
old="$staging/old"
if [ -e "$target" ]; then
  # Move the old bundle aside first: a running copy keeps its open executable either way.
  mv "$target" "$old"
fi
if ! mv "$bundle" "$target"; then
  [ -e "$old" ] && mv "$old" "$target"
  echo "make-bundle: could not put the bundle in place at $target" >&2
  exit 1
fi
echo "$target"
