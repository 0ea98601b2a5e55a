#!/usr/bin/env bash
# The page as people use it, on the real widget under a virtual display with a session bus
# and the accessibility bus, observed from outside (AT-SPI, xdotool, screenshots) and
# through a probe script that reports the page's state:
#   - under LANG=en_GB.UTF-8 a date typed day first is saved, 31/02 is refused with a hint,
#     Enter saves and Escape cancels; under LANG=en_US.UTF-8 the date is typed month first;
#   - Tab reaches every control in order (screenshots of the focus rings);
#   - the accessibility tree names the controls in words and reads the heading and counts;
#   - TZ=Australia/Sydney gives the southern season's name;
#   - a 500-character name pasted, and one from older storage, keep the card whole;
#   - an update error with a long URL keeps Retry on the card;
#   - a date chosen in the system picker closes it, so one click on Save saves.
# The widget is built without sanitizers but with the probe hook (build/e2e-page): in the
# sanitized test build, the host process stops as soon as the accessibility bus or the date
# picker is used. WebKit then tears down a JavaScript VM in the host process, and
# UndefinedBehaviorSanitizer's vptr check, in the executable's copy of a C++ library
# function that WebKit (built without RTTI) ends up calling, reports it as an error.
# Usage: tests/e2e/page_access_e2e.sh [widget binary built with VELMORA_E2E_HOOKS]
set -uo pipefail
source "$(dirname "$0")/lib.sh"
# The build must use the caller's compiler cache; e2e_init points HOME and the XDG folders
# at the temporary directory.
user_env=$(export -p | grep -E '^declare -x (HOME|XDG_CACHE_HOME|XDG_CONFIG_HOME|XDG_DATA_HOME|CCACHE_[A-Z_]+)=')
atspi=(/usr/bin/python3 "$e2e_root/tests/e2e/page_atspi.py")
e2e_init page-access-e2e
for tool in dbus-launch localedef xclip montage convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done
if [ -n "${1:-}" ]; then
  bin=$(realpath "$1")
else
  bin=$e2e_root/build/e2e-page/velmora_widget
  echo "building $(dirname "$bin") (log: $out/build.log)"
  (
    unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
    eval "$user_env"
    cmake -S "$e2e_root" -B "$(dirname "$bin")" -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF \
      -DVELMORA_E2E_HOOKS=ON -DVELMORA_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache &&
      cmake --build "$(dirname "$bin")" -j2 --target velmora_widget
  ) >"$out/build.log" 2>&1 || { fail "building the widget (see $out/build.log)"; finish; }
fi
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }
# lib.sh keeps GTK off the accessibility bus; here it is what is tested. AT-SPI runs over a
# session bus of this test's own, started after e2e_init so that the accessibility bus it
# starts keeps its socket in this test's runtime folder, apart from other runs.
unset NO_AT_BRIDGE
eval "$(dbus-launch --sh-syntax)"
e2e_pids+=("$DBUS_SESSION_BUS_PID")

# The two languages, compiled into a folder of this test's own (no system locale changes).
export LOCPATH=$e2e_tmp/locale
mkdir -p "$LOCPATH"
for l in en_GB en_US; do
  localedef -i "$l" -f UTF-8 "$LOCPATH/$l.UTF-8" >/dev/null 2>&1 ||
    { fail "locale $l.UTF-8 compiled (locales package)"; finish; }
done

long_name=$(printf 'Grandmother%.0s' $(seq 50) | head -c 500)
long_url="https://updates.velmora.app/widget/linux/x86_64/app/1.0.9/$(printf 'a1b2c3d4%.0s' $(seq 12))/latest.json"
cat >"$e2e_tmp/probe.js" <<JS
(() => {
  const log = (text) => console.log("[probe] " + text);
  const \$ = (id) => document.getElementById(id);
  const card = document.querySelector(".widget-container");
  const name = (el) =>
    el
      ? el.getAttribute("aria-label") || (el.tagName === "BUTTON" && el.textContent.trim()) || el.id
      : "";
  // "yes" when every drawn box inside the card lies on the card, else the first that does not.
  const whole = () => {
    const c = card.getBoundingClientRect();
    for (const el of card.querySelectorAll("*")) {
      const r = el.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) {
        return "no: " + name(el);
      }
    }
    return "yes";
  };
  // Lines the element's text takes on screen.
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  };
  const state = () => {
    const label = document.querySelector("#events-container .label");
    const count = document.querySelector("#events-container .value");
    const panel = \$("update-status");
    const button = \$("install-update-btn").getBoundingClientRect();
    const message = \$("update-message").getBoundingClientRect();
    const c = card.getBoundingClientRect();
    return {
      lang: navigator.language,
      active: name(document.activeElement),
      placeholder: \$("event-date-input").placeholder,
      hint: \$("event-date-hint").textContent,
      nameLength: \$("event-name-input").value.length,
      events: localStorage.getItem("customEvents") || "",
      season: \$("season-label").textContent,
      calendar: (() => {
        const r = \$("calendar-icon").getBoundingClientRect();
        return Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2);
      })(),
      weeks: document.querySelector(".highlight-text").textContent,
      whole: whole(),
      label: label
        ? {
            lines: lines(label),
            countLines: lines(count),
            cut: label.scrollWidth > label.clientWidth,
            title: label.title.length,
          }
        : null,
      panel: panel.hidden
        ? null
        : { button: \$("install-update-btn").textContent, buttonRight: Math.round(button.right), messageLines: Math.round(message.height / 13), cardRight: Math.round(c.right), width: innerWidth },
    };
  };
  let last = "";
  setInterval(() => {
    const line = JSON.stringify(state());
    if (line !== last) log("state " + (last = line));
  }, 100);
  // Test actions on keys no control uses: F9 stores a 500-character name as an older
  // version could have, F10 delivers an update error with a long URL as the host does.
  document.addEventListener("keydown", (e) => {
    if (e.key === "F9") {
      localStorage.setItem("customEvents", JSON.stringify([{ name: "$long_name", date: "2030-12-25" }]));
      document.dispatchEvent(new Event("visibilitychange"));
    }
    if (e.key === "F10") {
      window.__velmoraDispatch("update-status", {
        status: "error",
        message: "Could not check for updates: error sending request for url ($long_url)",
        version: null,
        progress: null,
      });
    }
  });
})();
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/probe.js

log=
run=0
start_run() { # start_run LANG [VAR=VALUE...]: a fresh widget with its own storage
  run=$((run + 1))
  log=$out/run$run.log
  rm -rf "$XDG_DATA_HOME/velmora-widget"
  env LANG="$1" "${@:2}" "$bin" >"$log" 2>&1 &
  widget=$!
  wid=
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] && wait_until 10 has_state
}
has_state() { grep -q '\[probe\] state ' "$log"; }
state() { sed -n 's/.*\[probe\] state //p' "$log" | tail -n1; }
# field KEY [KEY...]: a member of the page's last state ("label.lines").
field() {
  state | /usr/bin/python3 -c '
import json, sys
value = json.load(sys.stdin)
for key in sys.argv[1].split("."):
    value = value.get(key) if isinstance(value, dict) else None
print(value if not isinstance(value, bool) else str(value).lower())' "$1"
}
field_is() { [ "$(field "$1")" = "$2" ]; }
wait_field() { wait_until 5 field_is "$1" "$2" || echo "  $1 is \"$(field "$1")\", expected \"$2\""; field_is "$1" "$2"; }
height_is() { [ "$(geometry | cut -d' ' -f4)" = "$1" ]; }
wait_height() { wait_until 5 height_is "$1" || echo "  window is $(geometry | cut -d' ' -f4) high, expected $1"; height_is "$1"; }
# The widget's area of the screen (never import -window: on a window gone it waits for a
# click).
shot() {
  local x y w h
  read -r x y w h <<<"$(geometry 2>/dev/null)"
  [ -n "${h:-}" ] && import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$1.png"
}
key() { xdotool key --delay 80 "$@"; sleep 0.3; }
type_text() { xdotool type --delay 30 "$1"; sleep 0.3; }
tree() { "${atspi[@]}" tree 2>/dev/null; }
# has_node ROLE NAME [TEXT-PATTERN]: the accessibility tree holds such a node; the name is
# compared without case (the stylesheet shows some texts in capitals, which AT-SPI passes
# on), an empty NAME matches any.
has_node() {
  tree | awk -F'\t' -v role="$1" -v name="$2" -v text="${3:-}" '
    $1 == role && (name == "" || tolower($2) == tolower(name)) && (text == "" || $3 ~ text) {
      found = 1
    }
    END { exit !found }'
}
stop_run() {
  stop_widget
  wid=
}

# ---- en-GB, in Sydney: keyboard, day-first dates, the accessibility tree ----
# season MONTH north|south: the meteorological season's name.
season() {
  local names=(Winter Spring Summer Autumn)
  local i=$(((10#$1 % 12) / 3))
  [ "$2" = south ] && i=$(((i + 2) % 4))
  echo "${names[$i]}"
}
month=$(TZ=Australia/Sydney date +%-m)
south=$(season "$month" south)
if start_run en_GB.UTF-8 TZ=Australia/Sydney; then
  check "en-GB: the web view's language is en-GB" wait_field lang en-GB
  check "Sydney in month $month: the season is named \"$south Ends\"" wait_field season "$south Ends"
  shot sydney

  # Tab from the start: every control once, in the order drawn.
  order=()
  for i in $(seq 6); do
    key Tab
    order+=("$(field active)")
    shot "tab-$i"
  done
  expected="Pin on top|Translucent card|Dark theme|Concise view|Close|Add a custom event"
  got=$(IFS='|'; echo "${order[*]}")
  check "Tab visits: $got" test "$got" = "$expected"
  montage "$out"/tab-{1..6}.png -tile 3x -geometry +4+4 "$out/focus-rings.png" 2>/dev/null
  # No stop on nothing: the cycle comes round within the page, both ways.
  key Tab
  check "the next Tab comes round to \"Pin on top\"" wait_field active "Pin on top"
  key shift+Tab
  check "and shift+Tab goes back to \"Add a custom event\"" wait_field active "Add a custom event"

  key Return
  check "Enter on \"Add a custom event\" opens the form (495 high)" wait_height 495
  check "the focus is in the name field" wait_field active event-name-input
  check "the placeholder shows the order: Date (e.g. 25/12/2026)" \
    field_is placeholder "Date (e.g. 25/12/2026)"
  type_text Trip
  key Tab
  type_text 31/02/2030
  check "31/02/2030: the hint says it is no date" \
    wait_field hint "Not a date: write it as 25/12/2026"
  shot form-hint
  key Return
  sleep 0.5
  check "Enter with no date saves nothing" field_is events ""
  key ctrl+a
  type_text 25/12/2030
  check "25/12/2030: no hint" wait_field hint ""
  key Tab
  check "Tab goes on past the calendar button (the date is typed) to the yearly box" \
    wait_field active event-yearly-input
  shot form-yearly-focus
  key shift+Tab Return
  check "Enter saves the day-first date as 2030-12-25" \
    wait_field events '[{"name":"Trip","date":"2030-12-25"}]'
  check "the form closes (390 high)" wait_height 390
  check "the focus goes to \"Add a custom event\"" wait_field active "Add a custom event"

  # Edit with the keyboard, then Escape.
  key shift+Tab
  check "shift+Tab reaches \"Edit Trip\"" wait_field active "Edit Trip"
  key Return
  check "Enter on Edit opens the form (530 high with one event)" wait_height 530
  key Escape
  check "Escape cancels (390 high)" wait_height 390
  check "Escape changes nothing" field_is events '[{"name":"Trip","date":"2030-12-25"}]'

  tree >"$out/accessibility-tree.txt"
  check "AT-SPI: the widget's page is on the accessibility bus" \
    grep -qP "^document web\tVelmora Widget\t" "$out/accessibility-tree.txt"
  for name in "Pin on top" "Translucent card" "Dark theme" "Concise view"; do
    check "AT-SPI: toggle button \"$name\"" has_node "toggle button" "$name"
  done
  check "AT-SPI: the pin is pressed, the theme is not" \
    bash -c '[[ $(grep -P "^toggle button\tPin on top\t" "$1") == *pressed* ]] &&
      [[ $(grep -P "^toggle button\tDark theme\t" "$1") != *pressed* ]]' _ "$out/accessibility-tree.txt"
  check "AT-SPI: push button \"Close\"" has_node "push button" Close
  check "AT-SPI: push button \"Edit Trip\"" has_node "push button" "Edit Trip"
  check "AT-SPI: push button \"Add a custom event\"" has_node "push button" "Add a custom event"
  check "AT-SPI: no button is named by its icon" \
    bash -c '! grep -P "button\t[^\t]*[📌👓☀🌙]" "$1"' _ "$out/accessibility-tree.txt"
  check "AT-SPI: the heading reads the weeks as text" \
    has_node heading "" "^You have [0-9]+ weeks? left of the year\\.$"
  check "AT-SPI: the season's count reads as text" \
    has_node panel "" "^$(tr a-z A-Z <<<"$south") ENDS [0-9]+ DAYS?$"
  check "AT-SPI: the year's count reads as text" has_node panel "" "^YEAR ENDS [0-9]+ DAYS?$"
  check "AT-SPI: the event's count reads as text" has_node panel "" "^TRIP [0-9]+ DAYS"
  stop_run
else
  fail "en-GB: the widget starts (see $log)"
fi

# ---- en-US: month-first dates ----
if start_run en_US.UTF-8; then
  check "en-US: the web view's language is en-US" wait_field lang en-US
  north=$(season "$(TZ=UTC date +%-m)" north)
  check "UTC: the northern season's name, \"$north Ends\"" wait_field season "$north Ends"
  "${atspi[@]}" click "Add a custom event"
  check "the form opens (495 high)" wait_height 495
  check "the placeholder shows the order: Date (e.g. 12/25/2026)" \
    wait_field placeholder "Date (e.g. 12/25/2026)"
  type_text Trip
  key Tab
  type_text 25/12/2030
  check "25/12/2030 is no date month first" \
    wait_field hint "Not a date: write it as 12/25/2026"
  key ctrl+a
  type_text 12/25/2030
  key Return
  check "Enter saves the month-first date as 2030-12-25" \
    wait_field events '[{"name":"Trip","date":"2030-12-25"}]'
  stop_run
else
  fail "en-US: the widget starts (see $log)"
fi

# ---- long texts: a pasted 500-character name, one from older storage, a long error ----
if start_run en_GB.UTF-8; then
  "${atspi[@]}" click "Add a custom event"
  wait_height 495 >/dev/null
  printf '%s' "$long_name" | xclip -selection clipboard
  key ctrl+v
  check "a pasted 500-character name is cut to 40" wait_field nameLength 40
  key Tab
  type_text 25/12/2030
  key Return
  check "saved: 390 high, as with a short name" wait_height 390
  check "the name shows on one line" wait_field label.lines 1
  check "and so does its count" wait_field label.countLines 1
  check "cut with an ellipsis, the whole name in its tooltip" \
    bash -c '[ "$1" = true ] && [ "$2" = 40 ]' _ "$(field label.cut)" "$(field label.title)"
  check "the card is whole" wait_field whole yes
  shot pasted-name

  key F9
  check "a 500-character name from older storage: one line" \
    bash -c 'sleep 0.5; [ "$1" = 500 ]' _ "$(sleep 0.5; field label.title)"
  check "  still one line" wait_field label.lines 1
  check "  and so is its count" wait_field label.countLines 1
  check "  the window keeps its height (390)" wait_height 390
  check "  the card is whole" wait_field whole yes
  shot stored-name
  check "AT-SPI: Edit's name holds the whole name" has_node "push button" "Edit $long_name"

  key F10
  check "a long error message: Retry shown" wait_field panel.button Retry
  taller() { [ "$(geometry | cut -d' ' -f4)" -gt "$1" ]; }
  wait_until 5 taller 436
  sleep 0.5
  lines=$(field panel.messageLines)
  check "  the message wraps ($lines lines) and the window grows by them ($(geometry | cut -d' ' -f4) high)" \
    height_is $((390 + 46 + (lines - 1) * 13))
  check "  Retry lies on the card (right edge $(field panel.buttonRight) <= card $(field panel.cardRight) < window $(field panel.width))" \
    bash -c '[ "$1" -le "$2" ] && [ "$2" -lt "$3" ]' _ "$(field panel.buttonRight)" "$(field panel.cardRight)" "$(field panel.width)"
  check "  the card is whole" wait_field whole yes
  error_read() {
    has_node panel "" "^Could not check for updates: the update server could not be reached" &&
      has_node "push button" Retry
  }
  check "  AT-SPI: the message reads as text, with a Retry button" error_read
  shot long-error
  stop_run
else
  fail "long texts: the widget starts (see $log)"
fi

# ---- the system date picker ----
if start_run en_GB.UTF-8; then
  # White pixels: the picker is drawn on white, the card is not.
  white() { shot white && convert "$out/white.png" -depth 8 txt:- | grep -c '#FFFFFF'; }
  "${atspi[@]}" click "Add a custom event"
  wait_height 495 >/dev/null
  type_text Picked
  before=$(white)
  # The calendar button is hidden from the accessibility tree: a pointer click on it.
  read -r cal_x cal_y <<<"$(field calendar)"
  xdotool mousemove --window "$wid" "$cal_x" "$cal_y" click 1
  sleep 1
  shot picker-open
  opened=$(white)
  check "the calendar button opens the picker ($opened white pixels, $before before)" \
    test "$opened" -gt $((before + 5000))
  # The picker marks the selected day in the theme's blue; a week later is selectable.
  shot picker-day
  read -r day_x day_y <<<"$(convert "$out/picker-day.png" -depth 8 txt:- | awk '
    { split($1, p, /[,:]/); split($2, c, /[(),]/) }
    c[2] < 90 && c[3] > 100 && c[3] < 170 && c[4] > 190 { sx += p[1]; sy += p[2]; k++ }
    END { if (k) printf "%d %d\n", sx / k, sy / k }')"
  rm -f "$out/picker-day.png" "$out/white.png"
  if [ -n "${day_y:-}" ]; then
    xdotool mousemove --window "$wid" "$day_x" $((day_y + 17)) click 1
    sleep 1
    shot picker-chosen
    check "a choice closes the picker ($(white) white pixels)" test "$(white)" -lt $((before + 500))
    rm -f "$out/white.png"
    check "the date field holds the choice, day first" \
      bash -c '[[ $("$@" tree | grep -P "^entry\t") =~ [0-9]{2}/[0-9]{2}/[0-9]{4} ]]' _ "${atspi[@]}"
    "${atspi[@]}" click Save
    check "one click on Save saves (390 high)" wait_height 390
    check "the event is stored" bash -c '[[ $1 == *Picked* ]]' _ "$(field events)"
  else
    fail "the picker's selected day was found on screen"
  fi
  stop_run
else
  fail "picker: the widget starts (see $log)"
fi

ms=$(grep -ho 'page start-up took [0-9.]* ms' "$out"/run*.log | awk '{print $4}' | paste -sd' ')
echo "page script start-up (ms, per run): ${ms:-not reported}"
echo "screenshots: $out"
finish
