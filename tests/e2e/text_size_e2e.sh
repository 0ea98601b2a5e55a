#!/usr/bin/env bash
# The widget follows the desktop's text size, observed from outside under a virtual display:
#   - a larger desktop text size (Xft.dpi 120, 1.25 times the usual) draws the whole card
#     1.25 times larger: the window is 438 x 432 for the page's 350 x 345, at the screen's top
#     right.
# Usage: tests/e2e/text_size_e2e.sh [path/to/velmora_widget]   (a build with VELMORA_E2E_HOOKS)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
e2e_session_bus "$@"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init text-size-e2e
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }
for tool in xrdb; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done
size_is() { [ "$(geometry | cut -d' ' -f3-4)" = "$1" ]; }

# --- The usual size first, the control: the page's own 350 x 345.
log=$out/usual-text.log
if start_widget "$bin" "$log"; then
  wait_until 10 size_is "350 345"
  check "at the usual text size the card is 350 x 345 (got $(geometry | cut -d' ' -f3-4))" \
    size_is "350 345"
  stop_widget
else
  fail "the widget opens its window (see $log)"
fi

# --- A larger text size: Xft.dpi read at start, as GTK does without a settings daemon.
printf 'Xft.dpi: 120\n' | xrdb -merge
log=$out/large-text.log
if start_widget "$bin" "$log"; then
  wait_until 10 size_is "438 432"
  check "the card is drawn 1.25 times larger: 438 x 432 (got $(geometry | cut -d' ' -f3-4))" \
    size_is "438 432"
  read -r x y _ _ <<<"$(geometry)"
  check "still at the screen's top right, 20 from its edge (x $x)" test "$x" = $((1920 - 20 - 438))
  import -window root "$out/large-text.png" 2>/dev/null
  stop_widget
else
  fail "the widget opens its window at a larger text size (see $log)"
fi
xrdb -remove 2>/dev/null
finish
