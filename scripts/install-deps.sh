#!/usr/bin/env bash
# Installs the Debian packages the widget needs. Safe to run again: it only calls apt-get
# when something on the list is missing.
#
#   scripts/install-deps.sh               building and every test (`make run`, `make test`)
#   scripts/install-deps.sh --build-only  building and running, no test tools (the user
#                                         install, `make deb`)
#   scripts/install-deps.sh --deb-check   building and the tools of the package check in a
#                                         clean Debian root (tests/e2e/deb_install_test.sh)
set -euo pipefail

mode=all
case ${1:-} in
  "") ;;
  --build-only) mode=build ;;
  --deb-check) mode=deb-check ;;
  *)
    echo "usage: $0 [--build-only | --deb-check]" >&2
    exit 2
    ;;
esac

build_packages=(
  # toolchain
  build-essential cmake pkg-config
  # libraries the program links
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev libbrotli-dev
  # the icons, rendered from their drawings at build time
  librsvg2-bin
  # the page's table of southern time zones, made at build time from tzdata's coordinates
  tzdata nodejs
  # running it: the colour emoji the page's controls are drawn with
  fonts-noto-color-emoji
)
test_packages=(
  # makers' toolchain: compiler cache, fuzzing, formatting
  ccache clang clang-format libclang-rt-14-dev
  # tests: unit tests, loopback HTTPS, real signatures, a real X display
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev openssl minisign curl time python3
  fonts-noto-color-emoji xvfb openbox xcompmgr xdotool x11-utils x11-xserver-utils imagemagick dbus-x11 at-spi2-core
  # a desktop for the end-to-end tests: two monitors, a tray panel, the session and
  # accessibility buses from Python
  xserver-xorg-core xserver-xorg-video-dummy trayer python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0
  # the installed files' checks: desktop entry, AppStream metadata, manual page, menu launch
  desktop-file-utils appstream man-db libglib2.0-bin libgdk-pixbuf2.0-bin
  # the page's end-to-end checks in other languages, pasting
  locales xclip
  # the update's end-to-end check: a signed new version that needs a library missing here
  patchelf
)
deb_check_packages=(
  # a clean Debian root to install the package in, lintian to judge it; a display to start it
  debootstrap bubblewrap lintian xvfb openbox xdotool x11-utils python3
)

case $mode in
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  build) packages=("${build_packages[@]}") ;;
  deb-check) packages=("${build_packages[@]}" "${deb_check_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from outside Debian's packages; any node and npm on PATH will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# Another apt-get on the machine holds the package database for a while; wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600)
$SUDO "${apt[@]}" update -qq
$SUDO "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
if [ "$mode" = all ] && ! command -v npm >/dev/null; then
  $SUDO "${apt[@]}" install -y -qq --no-install-recommends npm
fi
