#!/usr/bin/env bash
# Runs the widget. With a display it simply runs it. Without one it starts a virtual
# display (Xvfb) with a window manager, runs the widget, saves a screenshot and keeps the
# widget running until interrupted.
set -euo pipefail
binary=${1:-build/release/velmora_widget}
binary=$(realpath "$binary")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi

shot=${VELMORA_SCREENSHOT:-$PWD/build/velmora-widget-screenshot.png}
mkdir -p "$(dirname "$shot")"
display=:$(( 90 + RANDOM % 100 ))
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
# A compositor makes the see-through corners show the desktop instead of black.
if command -v xcompmgr >/dev/null; then xcompmgr >/dev/null 2>&1 & pids+=($!); fi
xsetroot -solid '#5f7f96' 2>/dev/null || true

"$binary" & widget=$!; pids+=($widget)
for _ in $(seq 100); do
  xdotool search --name '^Velmora Widget$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 2
import -window root "$shot"
echo "virtual display $display; screenshot: $shot"
echo "the widget keeps running; press Ctrl-C to stop it"
wait "$widget"
