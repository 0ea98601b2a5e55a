#!/usr/bin/env bash
# The install rules against the tools that read what they install: `cmake --install` into a
# staging root, then the desktop entry (desktop-file-validate), the AppStream metadata and its
# links to the entry and icons (appstreamcli), the manual page (man), the icons (their pixel
# sizes, and the SVGs through gdk-pixbuf, which GTK loads icons with), the version every file
# states, and the refusal to package a build that still has the self-updater.
# Usage: tests/e2e/install_files_test.sh [BUILD_DIR]   (after `make build-test`)
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath "${1:-$repo_root/build/test}")
app_id=app.velmora.velmorawidget
sizes=(16 22 24 32 48 64 128 256 512)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pass/fail tally shared by the end-to-end scripts (sourcing it starts nothing).
source "$repo_root/tests/e2e/lib.sh"
for tool in cmake cpack desktop-file-validate appstreamcli man identify compare rsvg-convert \
  gdk-pixbuf-pixdata; do
  command -v "$tool" >/dev/null || { check "the tool $tool is installed" false; finish; }
done

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1
check "cmake --install into a staging root succeeds" test $? -eq 0

# Exactly these files, nothing missing and nothing more.
expected=$( {
  echo usr/bin/velmora_widget
  echo "usr/share/applications/$app_id.desktop"
  echo "usr/share/metainfo/$app_id.metainfo.xml"
  for size in "${sizes[@]}"; do echo "usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
  echo "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  echo "usr/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg"
  echo usr/share/man/man1/velmora_widget.1.gz
  echo usr/share/doc/velmora-widget/copyright
  echo usr/share/doc/velmora-widget/changelog.gz
} | sort)
installed=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
check "the installed files are the program, entry, metadata, icons, manual and licence \
($(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' '))" \
  test "$installed" = "$expected"
check "the program is executable" test -x "$root/usr/bin/velmora_widget"
bad_modes=$(cd "$root" && find . \( -type f ! -path ./usr/bin/velmora_widget ! -perm 0644 \) -o \
  \( -type d ! -perm 0755 \) | head -n3)
check "files are 0644 and folders 0755 ($bad_modes)" test -z "$bad_modes"

# --- The desktop entry.
entry=$root/usr/share/applications/$app_id.desktop
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
value() { sed -n "s/^$1=//p" "$entry"; }
check "the entry runs the installed program" test -x "$root/usr/bin/$(value Exec)"
check "the entry's icon is the application id" test "$(value Icon)" = "$app_id"
check "the entry's StartupWMClass is the application id" test "$(value StartupWMClass)" = "$app_id"

# --- AppStream: the file alone, then the whole tree (its launchable entry and its icon).
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
# Clean means a zero status and no remark at all, pedantic ones included.
appstream_clean() { # appstream_clean OUTPUT-FILE appstreamcli-arguments...
  local output=$1
  shift
  appstreamcli "$@" >"$output" 2>&1 && ! grep -qv '^✔' "$output" && return 0
  sed 's/^/  /' "$output"
  return 1
}
check "appstreamcli validates the metadata with no remark" \
  appstream_clean "$work/appstream.out" validate --no-net --pedantic "$metainfo"
check "appstreamcli validates the installed tree (the entry and icon the metadata names)" \
  appstream_clean "$work/tree.out" validate-tree --no-net --pedantic "$root"

# --- The manual page renders without a warning.
page=$root/usr/share/man/man1/velmora_widget.1.gz
man_out=$(MANWIDTH=80 man -l --warnings "$page" 2>"$work/man.err")
check "man renders the page" grep -q '^NAME' <<<"$man_out"
check "with no warning ($(head -n1 "$work/man.err"))" test ! -s "$work/man.err"
# gzip header: magic, deflate, no flags (so no file name), a zero time stamp.
for gz in "$page" "$root/usr/share/doc/velmora-widget/changelog.gz"; do
  check "$(basename "$gz") carries no name or time stamp, so rebuilds give the same bytes" \
    test "$(head -c 8 "$gz" | od -An -tx1 | tr -d ' ')" = 1f8b080000000000
done

# --- Icons: each size has its pixels, the SVGs load as GTK loads them, and the committed
# window icon is the drawing rendered.
for size in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
  check "the $size-pixel icon is $size x $size" \
    test "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x$size"
done
for svg in scalable/apps/$app_id.svg symbolic/apps/$app_id-symbolic.svg; do
  check "gdk-pixbuf loads $svg" \
    gdk-pixbuf-pixdata "$root/usr/share/icons/hicolor/$svg" "$work/pixdata"
done
rsvg-convert --width 1024 --height 1024 "$repo_root/host/icons/icon.svg" --output "$work/icon.png"
differing=$(compare -metric AE -fuzz 1% "$repo_root/host/icons/icon.png" "$work/icon.png" null: 2>&1)
check "host/icons/icon.png is icon.svg rendered ($differing pixels differ)" test "$differing" = 0

# --- One version everywhere: the project's, the newest AppStream release, the manual page's
# and the changelog's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check "the build has a version ($version)" test -n "$version"
check "the newest AppStream release is $version" \
  grep -q "<release version=\"$version\"" <(grep -m1 '<release ' "$metainfo")
check "the manual page names $version" bash -c 'zcat "$1" | grep -q "^\.TH .*\"Velmora Widget $2\""' _ "$page" "$version"
check "the changelog's newest entry is $version" \
  bash -c 'zcat "$1" | head -n1 | grep -q "^velmora-widget ($2) "' _ "$root/usr/share/doc/velmora-widget/changelog.gz" "$version"

# --- A Debian package is made only from a build without the self-updater.
if grep -q '^VELMORA_SELF_UPDATE:BOOL=ON' "$build/CMakeCache.txt"; then
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package") \
    >"$work/cpack.out" 2>&1
  check "cpack refuses to package a build with the self-updater" test $? -ne 0
  check "naming the option to turn off" grep -q "VELMORA_SELF_UPDATE=OFF" "$work/cpack.out"
  check "and makes no package" test -z "$(find "$work/package" -name '*.deb' 2>/dev/null)"
fi
finish
