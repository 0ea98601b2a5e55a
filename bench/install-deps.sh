#!/usr/bin/env bash
# Installs what the benchmarks need beyond the project's own dependencies
# (scripts/install-deps.sh): Chromium, the browser the host benchmark compares the widget
# with. Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(chromium)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing for the benchmarks: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
