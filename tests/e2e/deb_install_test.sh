#!/usr/bin/env bash
# The Debian package as a distribution would take it, in a clean Debian root:
#   - lintian judges the package (no error allowed), and the package's own desktop entry,
#     AppStream metadata and manual page pass desktop-file-validate, appstreamcli and man;
#   - a minimal Debian root is made with debootstrap from this machine's configured Debian
#     mirror, with the same suites (release, updates, security) as this machine;
#   - the package's declared dependencies are installed there (without recommended packages,
#     so that they alone are what is tested), then `apt-get install ./PACKAGE`, which must need
#     nothing more;
#   - the widget started from its installed path (the entry's Exec, through PATH) opens its
#     window on a virtual display outside the root;
#   - `apt-get purge` removes every file it installed: the root holds exactly the files it held
#     with the dependencies alone. (Files that the dependencies' own maintainer scripts leave
#     behind, such as /etc/machine-id, are theirs, so the comparison starts after them.)
# The root runs inside bubblewrap (its own /proc, /dev and /tmp), so nothing is mounted on this
# machine and removing the root is safe. Needs root privileges (debootstrap and apt in the
# root) and access to the Debian mirror. Takes a few minutes, so it is not part of `make test`.
# Usage: tests/e2e/deb_install_test.sh PACKAGE.deb   (`make deb-check` builds and runs it)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
deb=$(realpath "${1:-}" 2>/dev/null)
[ -n "${1:-}" ] && [ -f "$deb" ] || {
  echo "usage: $0 PACKAGE.deb" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || {
  echo "$0: needs root (debootstrap, apt-get in the new root); run it with sudo" >&2
  exit 2
}
started=$SECONDS
e2e_init deb-install
for tool in debootstrap bwrap lintian dpkg-deb desktop-file-validate appstreamcli man apt-get; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool (scripts/install-deps.sh --deb-check)"; finish; }
done
package=$(dpkg-deb -f "$deb" Package)
# Downloads are kept between runs: they change nothing about what is installed where.
cache=$e2e_root/build/deb-check-cache
mkdir -p "$cache/debootstrap" "$cache/apt"
root=$(mktemp -d "$e2e_root/build/deb-check-root.XXXXXX")
trap 'e2e_cleanup; rm -rf "$root"' EXIT

# --- The package itself.
lintian --fail-on error --pedantic --info "$deb" >"$out/lintian.txt" 2>&1
status=$?
check "lintian: no error (status $status; $(grep -c '^E:' "$out/lintian.txt") errors, $(grep -c '^W:' "$out/lintian.txt") warnings, see $out/lintian.txt)" \
  test "$status" -eq 0
contents=$e2e_tmp/contents
dpkg-deb -x "$deb" "$contents"
check "desktop-file-validate: the package's entry is clean" \
  desktop-file-validate "$contents"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$contents"/usr/share/metainfo/*.metainfo.xml \
  >"$out/appstream.txt" 2>&1
status=$?
check "appstreamcli: the package's metadata is clean ($(grep -v '^✔' "$out/appstream.txt" | head -n1))" \
  bash -c '[ $1 -eq 0 ] && ! grep -qv "^✔" "$2"' _ "$status" "$out/appstream.txt"
MANWIDTH=80 man -l --warnings "$contents"/usr/share/man/man1/velmora_widget.1.gz \
  >"$out/man.txt" 2>"$out/man.err"
check "man -l: the page renders without a warning" \
  bash -c 'grep -q "^NAME" "$1" && [ ! -s "$2" ]' _ "$out/man.txt" "$out/man.err"

# --- A clean root from this machine's Debian mirror.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The configured Debian suites: "URI SUITE COMPONENT" for the release, updates and security.
mapfile -t suites < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(ORIGIN)' \
  'Created-By: Packages' | awk '$4 == "Debian" && $2 ~ /^'"$codename"'(-|$)/ {print $1, $2, $3}' | sort -u)
mirror=$(printf '%s\n' "${suites[@]}" | awk -v c="$codename" '$2 == c {print $1; exit}')
check "this machine has a Debian $codename mirror configured (${mirror:-none})" test -n "$mirror"
[ -n "$mirror" ] || finish
echo "debootstrap $codename from $mirror into $root"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$codename" "$root" "$mirror" \
  >"$out/debootstrap.log" 2>&1
status=$?
check "debootstrap makes a minimal $codename root (see $out/debootstrap.log)" test "$status" -eq 0
[ -x "$root/usr/bin/apt-get" ] || finish
printf 'deb %s %s %s\n' $(printf '%s\n' "${suites[@]}" | awk '{print $1, $2, $3}') \
  >"$root/etc/apt/sources.list"
mkdir -p "$root/x11" "$root/pkg"

# in_root COMMAND...: runs in the root with its own /proc, /dev and /tmp, this machine's
# resolver and display socket, and the download cache.
in_root() {
  bwrap --bind "$root" / --proc /proc --dev /dev --perms 1777 --tmpfs /tmp \
    --ro-bind /etc/resolv.conf /etc/resolv.conf --bind "$cache/apt" /var/cache/apt/archives \
    --ro-bind /tmp/.X11-unix /x11 --ro-bind "$(dirname "$deb")" /pkg \
    --setenv DEBIAN_FRONTEND noninteractive --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin \
    --setenv HOME /tmp/home --unsetenv XDG_DATA_HOME --unsetenv XDG_CONFIG_HOME \
    --setenv XDG_CACHE_HOME /tmp/home/.cache --unsetenv XDG_RUNTIME_DIR "$@"
}
apt_in_root() { in_root apt-get -o APT::Sandbox::User=root -o Dpkg::Use-Pty=0 "$@"; }
# Every file and link of the root, except what changes with any apt run (lists, logs, the
# download cache, dpkg's own records).
root_files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp \
    -o -path ./run -o -path ./x11 -o -path ./pkg -o -path ./var/log -o -path ./var/cache/apt -o -path ./var/cache/debconf \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o ! -type d -print | sort)
}

apt_in_root update >"$out/apt-update.log" 2>&1
status=$?
check "apt-get update in the root" test "$status" -eq 0
# The declared dependencies: names only (apt picks versions that satisfy the package, or the
# install below fails), the first of any alternatives.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' |
  grep .)
check "the package declares its dependencies (${#depends[@]})" test "${#depends[@]}" -gt 0
apt_in_root install -y --no-install-recommends "${depends[@]}" >"$out/apt-depends.log" 2>&1
status=$?
check "apt-get installs the declared dependencies (see $out/apt-depends.log)" test "$status" -eq 0
echo "the dependencies brought $(grep -c '^Setting up ' "$out/apt-depends.log") packages"
before=$(root_files)
apt_in_root install -y --no-install-recommends "/pkg/$(basename "$deb")" >"$out/apt-install.log" 2>&1
status=$?
check "apt-get install ./$(basename "$deb") (see $out/apt-install.log)" test "$status" -eq 0
check "which needs no package beyond the declared dependencies" \
  grep -q '^0 upgraded, 1 newly installed, 0 to remove' "$out/apt-install.log"
in_root dpkg -L "$package" >"$e2e_tmp/package-files" 2>/dev/null
check "dpkg knows the installed package" test -s "$e2e_tmp/package-files"

# --- The widget from its installed path, on a display outside the root.
entry_exec=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/"*.desktop)
check "the entry runs velmora_widget from PATH (Exec=$entry_exec)" test "$entry_exec" = velmora_widget
log=$out/widget.log
in_root sh -c 'mkdir -p /tmp/.X11-unix /tmp/home && ln -s /x11/X'"${DISPLAY#:}"' /tmp/.X11-unix/ &&
  exec env DISPLAY='"$DISPLAY"' NO_AT_BRIDGE=1 '"$entry_exec" >"$log" 2>&1 &
widget=$!
wid=
for _ in $(seq 300); do
  wid=$(xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null | head -n1)
  [ -n "$wid" ] && break
  kill -0 "$widget" 2>/dev/null || break
  sleep 0.1
done
check "the installed widget opens its window (see $log)" test -n "$wid"
if [ -n "$wid" ]; then
  check "from /usr/bin/velmora_widget" \
    bash -c 'grep -qx "/usr/bin/velmora_widget" "$1"' _ "$e2e_tmp/package-files"
  pid=$(xdotool getwindowpid "$wid")
  check "its process runs the root's program" \
    bash -c '[ "$(readlink "/proc/$1/exe")" = /usr/bin/velmora_widget ] || [ "$(readlink "/proc/$1/exe")" = "$2/usr/bin/velmora_widget" ]' _ "$pid" "$root"
  check "its window's class is the entry's StartupWMClass" \
    test "$(xprop -id "$wid" WM_CLASS)" = "WM_CLASS(STRING) = \"$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/"*.desktop)\", \"$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/"*.desktop)\""
  wait_until 10 grep -q "page start-up took" "$log"
  check "the page starts in the installed program" grep -q "page start-up took" "$log"
  check "with no missing library or failed start-up step" \
    bash -c '! grep -qE "error while loading shared libraries|failed:|Gtk-CRITICAL" "$1"' _ "$log"
  # The page's controls are emoji: pin, glasses, sun, moon.
  fonts=$(in_root fc-list ':charset=1f4cc 1f453 2600 1f319' family 2>/dev/null | head -n1)
  check "a font in the root draws the controls' emoji (${fonts:-none})" test -n "$fonts"
  check "the distribution build makes no update check" \
    bash -c '! grep -q "\[velmora-widget\] updater" "$1"' _ "$log"
  sleep 1
  import -window root "$out/installed-widget.png" 2>/dev/null
fi
kill "$widget" 2>/dev/null
[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
wait "$widget" 2>/dev/null
widget=

# --- Purge: every file of the package goes; with the dependencies gone too, the root is as
# it was before the install.
apt_in_root purge -y "$package" >"$out/apt-purge.log" 2>&1
status=$?
check "apt-get purge $package" test "$status" -eq 0
left=$(while IFS= read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  [ -d "$root$path" ] && ! [ -L "$root$path" ] && continue # shared folders such as /usr/bin
  echo "$path"
done <"$e2e_tmp/package-files")
check "purge leaves none of the package's files ($(echo $left))" test -z "$left"
own_dirs=$(grep '/velmora' "$e2e_tmp/package-files" | while IFS= read -r p; do
  [ -d "$root$p" ] && echo "$p"; done)
check "nor its own folders ($(echo $own_dirs))" test -z "$own_dirs"
named=$(cd "$root" && find . -xdev \( -path ./proc -o -path ./var/cache/apt -o -path ./var/log \
  -o -path ./var/lib/dpkg \) -prune -o -iname '*velmora*' -print | head -n5)
check "nothing named after the program is left anywhere ($(echo $named))" test -z "$named"
after=$(root_files)
check "the root holds exactly the files it held before the package ($(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n5 | tr '\n' ' '))" \
  test "$before" = "$after"

echo "made the root with: debootstrap --variant=minbase $codename $mirror"
echo "the whole check took $((SECONDS - started)) s"
finish
