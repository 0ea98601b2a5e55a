#!/usr/bin/env bash
# Installs the Debian packages the widget and its tests need. Safe to run again: it only
# calls apt-get when something on the list is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ccache clang clang-format libclang-rt-14-dev
  # libraries the program links
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev libbrotli-dev
  # tests: unit tests, loopback HTTPS, real signatures, a real X display
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev openssl minisign curl time python3
  fonts-noto-color-emoji xvfb openbox xcompmgr xdotool x11-utils x11-xserver-utils imagemagick dbus-x11 at-spi2-core
  # the page: its time zone table; end-to-end checks in other languages, pasting, AT-SPI
  tzdata locales xclip python3-gi gir1.2-atspi-2.0
  # page tests and the embedded font
  nodejs
)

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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
if ! command -v npm >/dev/null; then
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi
