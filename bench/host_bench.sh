#!/usr/bin/env bash
# Host benchmark: the widget against WebKitGTK's MiniBrowser showing the same document, side
# by side in one run on a private virtual display (Xvfb 1920x1080 + openbox) with private
# XDG directories for each program.
#
#   start-up  time from exec to the page's start-up line ("page start-up took N ms"), which
#             the page logs right after sending its first commands (resize_window /
#             set_height). MiniBrowser gets the same console setting, so both print the same
#             line from the same script; its exec-to-exit time with --exit-after-load is shown
#             for reference. Runs alternate between the programs; the median is reported.
#   memory    proportional set size (Pss from /proc/PID/smaps_rollup) summed over the whole
#             process tree (UI process, WebKitWebProcess, WebKitNetworkProcess, ...) 5 s after
#             the start-up line, with the other program not running.
#   idle CPU  utime+stime (plus the reaped children's cutime+cstime) of every process in the
#             tree, from 5 s to 5 s + BENCH_IDLE_SECONDS after the start-up line.
#
# Usage: bench/host_bench.sh [widget-binary]   (default $VELMORA_WIDGET, else
# build/release/velmora_widget)
# Environment: BENCH_RUNS (start-up runs per program, default 7), BENCH_IDLE_ROUNDS (default
# 1), BENCH_IDLE_SECONDS (default 60), MINIBROWSER (path of MiniBrowser).
#
# The figures are only as quiet as the machine: other work on the same cores shows up in the
# start-up times, which is why the programs are measured alternately rather than in blocks.
set -euo pipefail
cd "$(dirname "$0")/.."

widget=$(realpath "${1:-${VELMORA_WIDGET:-build/release/velmora_widget}}")
runs=${BENCH_RUNS:-7}
idle_rounds=${BENCH_IDLE_ROUNDS:-1}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
settle_seconds=5
marker='page start-up took'
ticks_per_second=$(getconf CLK_TCK)

find_minibrowser() {
  local candidate
  for candidate in "${MINIBROWSER:-}" \
    "$(pkg-config --variable=libdir webkit2gtk-4.1 2>/dev/null)/webkit2gtk-4.1/MiniBrowser" \
    /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser \
    "$(dpkg -L libwebkit2gtk-4.1-0 2>/dev/null | grep '/MiniBrowser$' | head -n1)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

[ -x "$widget" ] || { echo "host_bench: no widget binary at $widget (run make build-release)" >&2; exit 1; }
minibrowser=$(find_minibrowser) || {
  echo "host_bench: MiniBrowser not found (it ships with libwebkit2gtk-4.1-0)" >&2
  exit 1
}
for tool in Xvfb openbox xprop dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "host_bench: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d -t velmora-bench.XXXXXX)
helpers=()  # Xvfb, openbox, dbus-daemon and output drainers started by this script
declare -A pid_of=() out_of=() drain_of=()

stop_program() {
  local name=$1 root=${pid_of[$1]:-}
  [ -n "$root" ] || return 0
  local pids p
  pids=$(tree_pids "$root")
  kill -TERM "$root" 2>/dev/null || true
  wait "$root" 2>/dev/null || true
  # WebKit's helpers leave when their UI process is gone; anything still there after 5 s is
  # ended by its id.
  for _ in $(seq 50); do
    local alive=0
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  if [ -n "${drain_of[$name]:-}" ]; then
    kill "${drain_of[$name]}" 2>/dev/null || true
    wait "${drain_of[$name]}" 2>/dev/null || true
  fi
  local fd=${out_of[$name]:-}
  if [ -n "$fd" ]; then exec {fd}<&-; fi
  unset "pid_of[$name]" "out_of[$name]" "drain_of[$name]"
}

cleanup() {
  local name
  for name in "${!pid_of[@]}"; do stop_program "$name"; done
  local i
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do
    kill "${helpers[i]}" 2>/dev/null || true
    wait "${helpers[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }

sleep_until() {  # absolute time in µs
  local delta=$(($1 - $(now_us)))
  if ((delta > 0)); then sleep "$((delta / 1000000)).$(printf '%06d' $((delta % 1000000)))"; fi
}

# The root and every descendant, from one snapshot of the process table.
tree_pids() {
  ps -e -o pid= -o ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      print root; found[root] = 1; changed = 1
      while (changed) {
        changed = 0
        for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; print p; changed = 1 }
      }
    }'
}

# Sum of Pss in KiB over the tree; with "detail" also one line per process.
tree_pss_kib() {
  local p total=0 kib comm
  for p in $(tree_pids "$1"); do
    kib=$(awk '/^Pss:/ { print $2; exit }' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    [ -n "$kib" ] || continue
    total=$((total + kib))
    if [ "${2:-}" = detail ]; then
      comm=$(cat "/proc/$p/comm" 2>/dev/null || echo '?')
      echo "    $comm: $((kib / 1024)) MiB" >>"$tmp/pss-detail"
    fi
  done
  echo "$total"
}

# Sum of private pages (Private_Clean + Private_Dirty) in KiB over the tree: smaller than Pss
# as it leaves out every shared page, but other programs cannot move it.
tree_uss_kib() {
  local p total=0 kib
  for p in $(tree_pids "$1"); do
    kib=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' \
      "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    total=$((total + kib))
  done
  echo "$total"
}

# CPU clock ticks used so far by the tree: utime + stime of each process, plus cutime +
# cstime for children that have already been reaped.
tree_cpu_ticks() {
  local p total=0 stat rest
  for p in $(tree_pids "$1"); do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }  # the command name may hold spaces and parentheses
    # shellcheck disable=SC2086
    set -- $rest
    # after the name: state=1 ... utime=12 stime=13 cutime=14 cstime=15
    total=$((total + ${12} + ${13} + ${14} + ${15}))
  done
  echo "$total"
}

# Processes outside the tree that map WebKit (another engineer's tests, say): they share
# library pages with the tree and so lower its Pss.
count_foreign_webkit() {
  local tree
  tree=" $(tree_pids "$1" | tr '\n' ' ') "
  # Processes come and go while grep reads; unreadable ones do not count.
  { grep -l 'libwebkit2gtk-4\.1' /proc/[0-9]*/maps 2>/dev/null || true; } | cut -d/ -f3 |
    while read -r p; do [[ $tree == *" $p "* ]] || echo "$p"; done | wc -l
}

# launch NAME CMD...: starts CMD with NAME's own XDG directories and waits for the page's
# start-up line. Sets READY_US (µs from before the fork to the line) and READY_AT (absolute).
launch() {
  local name=$1
  shift
  local home=$tmp/home-$name fifo=$tmp/$name.out out
  mkdir -p "$home"/{data,cache,config,runtime}
  chmod 700 "$home/runtime"
  rm -f "$fifo"
  mkfifo "$fifo"
  exec {out}<>"$fifo"  # opened read-write: neither side blocks on open
  out_of[$name]=$out
  local start
  start=$(now_us)
  XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    XDG_RUNTIME_DIR=$home/runtime "$@" >"$fifo" 2>&1 &
  pid_of[$name]=$!
  local line partial='' deadline=$((start + 30000000)) now
  while :; do
    if IFS= read -r -t 1 -u "$out" line; then
      now=$(now_us)
      line=$partial$line
      partial=''
      if [[ $line == *"$marker"* ]]; then
        READY_US=$((now - start))
        READY_AT=$now
        return 0
      fi
    else
      partial+=$line
      if ! kill -0 "${pid_of[$name]}" 2>/dev/null || (($(now_us) > deadline)); then
        echo "host_bench: $name never printed its start-up line" >&2
        return 1
      fi
    fi
  done
}

# Keeps reading a running program's output so that it never blocks on a full pipe.
drain() {
  cat <&"${out_of[$1]}" >/dev/null &
  drain_of[$1]=$!
}

widget_cmd=("$widget")
minibrowser_cmd=("$minibrowser" --enable-write-console-messages-to-stdout=true
  "file://$tmp/page/index.html")

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# --- the environment -----------------------------------------------------------------------
# The page's files, as embedded in the widget, for MiniBrowser to load from file://.
cp -r app "$tmp/page"

# Xvfb picks a free display number itself and writes it to fd 9 once it accepts clients.
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$tmp/display" >/dev/null 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "host_bench: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY
export GDK_BACKEND=x11
# Both programs get the same private session bus and no accessibility bus.
export NO_AT_BRIDGE=1
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
helpers+=("$(sed -n 2p <<<"$bus")")
mkdir -p "$tmp/openbox-config"
XDG_CONFIG_HOME=$tmp/openbox-config openbox >/dev/null 2>&1 &
helpers+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

echo "widget:      $widget"
echo "MiniBrowser: $minibrowser ($("$minibrowser" --version 2>/dev/null || echo '?'))"
echo "display $DISPLAY; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- start-up ------------------------------------------------------------------------------
start_widget() { launch widget "${widget_cmd[@]}"; }
start_minibrowser() { launch minibrowser "${minibrowser_cmd[@]}"; }
exit_after_load_ms() {
  local start end
  start=$(now_us)
  XDG_DATA_HOME=$tmp/home-minibrowser/data XDG_CACHE_HOME=$tmp/home-minibrowser/cache \
    XDG_CONFIG_HOME=$tmp/home-minibrowser/config XDG_RUNTIME_DIR=$tmp/home-minibrowser/runtime \
    timeout 30 "$minibrowser" --exit-after-load "file://$tmp/page/index.html" >/dev/null 2>&1 ||
    true
  end=$(now_us)
  echo $(((end - start) / 1000))
}

# One unmeasured run each creates the storage and warms the file cache.
start_widget && stop_program widget
start_minibrowser && stop_program minibrowser
exit_after_load_ms >/dev/null

: >"$tmp/startup-widget"
: >"$tmp/startup-minibrowser"
: >"$tmp/exit-after-load"
for ((i = 1; i <= runs; i++)); do
  # Alternate which program goes first so that a burst of load elsewhere hits both.
  if ((i % 2)); then order=(widget minibrowser); else order=(minibrowser widget); fi
  for name in "${order[@]}"; do
    "start_$name"
    echo $((READY_US / 1000)) >>"$tmp/startup-$name"
    stop_program "$name"
  done
  exit_after_load_ms >>"$tmp/exit-after-load"
done
startup_widget=$(median <"$tmp/startup-widget")
startup_minibrowser=$(median <"$tmp/startup-minibrowser")
exit_after_load=$(median <"$tmp/exit-after-load")

# --- memory and idle CPU -------------------------------------------------------------------
# One program at a time: Pss splits each shared page among all processes that map it, so a
# second WebKit program running alongside would make both trees look smaller.
: >"$tmp/pss-widget"
: >"$tmp/pss-minibrowser"
: >"$tmp/cpu-widget"
: >"$tmp/cpu-minibrowser"
: >"$tmp/cpu-settle-widget"
: >"$tmp/cpu-settle-minibrowser"
: >"$tmp/pss-detail"
: >"$tmp/uss-widget"
: >"$tmp/uss-minibrowser"
foreign_webkit=0
for ((round = 1; round <= idle_rounds; round++)); do
  if ((round % 2)); then order=(widget minibrowser); else order=(minibrowser widget); fi
  for name in "${order[@]}"; do
    "start_$name"
    ready_at=$READY_AT
    cpu_ready=$(tree_cpu_ticks "${pid_of[$name]}")
    drain "$name"
    sleep_until $((ready_at + settle_seconds * 1000000))
    others=$(count_foreign_webkit "${pid_of[$name]}")
    echo "  $name, round $round (other WebKit processes on the machine: $others):" >>"$tmp/pss-detail"
    tree_pss_kib "${pid_of[$name]}" detail >>"$tmp/pss-$name"
    tree_uss_kib "${pid_of[$name]}" >>"$tmp/uss-$name"
    cpu_settled=$(tree_cpu_ticks "${pid_of[$name]}")
    echo $((cpu_settled - cpu_ready)) >>"$tmp/cpu-settle-$name"
    if ((others > foreign_webkit)); then foreign_webkit=$others; fi
    sleep_until $((ready_at + (settle_seconds + idle_seconds) * 1000000))
    echo $(($(tree_cpu_ticks "${pid_of[$name]}") - cpu_settled)) >>"$tmp/cpu-$name"
    stop_program "$name"
  done
done

to_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
to_seconds() { awk -v t="$1" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", t / hz }'; }
pss_widget=$(median <"$tmp/pss-widget")
pss_minibrowser=$(median <"$tmp/pss-minibrowser")
uss_widget=$(median <"$tmp/uss-widget")
uss_minibrowser=$(median <"$tmp/uss-minibrowser")
cpu_widget=$(median <"$tmp/cpu-widget")
cpu_minibrowser=$(median <"$tmp/cpu-minibrowser")
settle_widget=$(median <"$tmp/cpu-settle-widget")
settle_minibrowser=$(median <"$tmp/cpu-settle-minibrowser")

verdict() { awk -v v="$1" -v aim="$2" 'BEGIN { if (v == "n/a") print "?"; else print (v <= aim ? "ok" : "MISSED") }'; }
startup_ratio=$(ratio "$startup_widget" "$startup_minibrowser")
pss_ratio=$(ratio "$pss_widget" "$pss_minibrowser")
cpu_widget_s=$(to_seconds "$cpu_widget")

echo
echo "start-up runs (ms)  widget: $(paste -sd' ' "$tmp/startup-widget")"
echo "                    MiniBrowser: $(paste -sd' ' "$tmp/startup-minibrowser")"
echo "                    MiniBrowser --exit-after-load: $(paste -sd' ' "$tmp/exit-after-load")"
echo "Pss by process after ${settle_seconds} s idle:"
cat "$tmp/pss-detail"
echo
printf '%-44s %12s %12s %7s  %s\n' figure widget MiniBrowser ratio aim
printf '%-44s %12s %12s %7s  %s\n' "exec to first command, median of $runs (ms)" \
  "$startup_widget" "$startup_minibrowser" "$startup_ratio" \
  "ratio <= 1.0: $(verdict "$startup_ratio" 1.0)"
printf '%-44s %12s %12s %7s  %s\n' "MiniBrowser exec to exit, --exit-after-load" \
  - "$exit_after_load" "$(ratio "$startup_widget" "$exit_after_load")" "(reference)"
printf '%-44s %12s %12s %7s  %s\n' "tree Pss after ${settle_seconds} s idle (MiB)" \
  "$(to_mib "$pss_widget")" "$(to_mib "$pss_minibrowser")" "$pss_ratio" \
  "ratio <= 0.8: $(verdict "$pss_ratio" 0.8)"
printf '%-44s %12s %12s %7s  %s\n' "tree private memory (USS) at that time (MiB)" \
  "$(to_mib "$uss_widget")" "$(to_mib "$uss_minibrowser")" "$(ratio "$uss_widget" "$uss_minibrowser")" \
  "(reference)"
printf '%-44s %12s %12s %7s  %s\n' "tree CPU over ${idle_seconds} s idle (s)" \
  "$cpu_widget_s" "$(to_seconds "$cpu_minibrowser")" "$(ratio "$cpu_widget" "$cpu_minibrowser")" \
  "widget < 0.20 s: $(awk -v v="$cpu_widget_s" 'BEGIN { print (v < 0.2 ? "ok" : "MISSED") }')"
printf '%-44s %12s %12s %7s  %s\n' "tree CPU in the ${settle_seconds} s after start-up (s)" \
  "$(to_seconds "$settle_widget")" "$(to_seconds "$settle_minibrowser")" "" "(reference)"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on this machine makes the times noisy)"
if ((foreign_webkit > 0)); then
  echo "note: up to $foreign_webkit other WebKit processes ran during the memory figures; they share" \
    "library pages with the measured trees and lower their Pss (see the counts above); the USS" \
    "line is not affected"
fi
