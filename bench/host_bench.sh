#!/usr/bin/env bash
# Host benchmark: the widget against WebKitGTK's MiniBrowser and Chromium (`--app` window)
# showing the same page, on a private virtual display (Xvfb 1920x1080 + openbox) with a
# private session bus and private XDG directories for each program. MiniBrowser and
# Chromium load a file:// copy of app/, the files the widget carries embedded.
#
#   start-up  time from exec to the page's start-up line ("page start-up took N ms"), which
#             the page logs right after sending its first commands (resize_window /
#             set_height); MiniBrowser gets the same console setting and prints the same
#             line from the same script. MiniBrowser's exec-to-load is its exec-to-exit with
#             --exit-after-load (the load, then its own quick exit). Runs alternate between
#             the widget and MiniBrowser; medians are reported.
#   memory    proportional set size (Pss) and written private memory (Private_Dirty: heap,
#             script engine, caches, relocated library data; pages that no other process
#             shares and that the kernel cannot reclaim), from /proc/PID/smaps_rollup, for
#             every process of a program (UI process and its helpers, Chromium's crash
#             handlers too) and for the tree, 5 s after the start-up line and again after
#             BENCH_LONG_IDLE_SECONDS of idling.
#   idle CPU  utime+stime (plus reaped children's) of the tree over BENCH_IDLE_SECONDS
#             right after the 5 s figure.
#
# One program at a time, and never while another program's WebKit or Chromium process runs
# on the machine: Pss splits each shared page among all processes that map it, so anything
# else mapping the same libraries would make the measured tree look smaller. When such a
# process is found (another engineer's tests, say) the benchmark waits for it to go, for at
# most BENCH_QUIET_WAIT_SECONDS, and reports how long each program had idled when measured.
#
# Usage: bench/host_bench.sh [widget-binary]   (default $VELMORA_WIDGET, else
# build/release/velmora_widget). Chromium comes from bench/install-deps.sh.
# Environment: BENCH_RUNS (start-up runs per program, default 7), BENCH_IDLE_ROUNDS (memory
# rounds, default 1), BENCH_IDLE_SECONDS (default 60), BENCH_LONG_IDLE_SECONDS (default 600;
# 0 skips the long idle), BENCH_QUIET_WAIT_SECONDS (default 1800), MINIBROWSER, CHROMIUM.
#
# The figures are only as quiet as the machine: other work on the same cores shows up in the
# start-up times, which is why the programs are measured alternately rather than in blocks.
set -euo pipefail
cd "$(dirname "$0")/.."

widget=$(realpath "${1:-${VELMORA_WIDGET:-build/release/velmora_widget}}")
runs=${BENCH_RUNS:-7}
idle_rounds=${BENCH_IDLE_ROUNDS:-1}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
long_idle_seconds=${BENCH_LONG_IDLE_SECONDS:-600}
quiet_wait_seconds=${BENCH_QUIET_WAIT_SECONDS:-1800}
settle_seconds=5
marker='page start-up took'
ticks_per_second=$(getconf CLK_TCK)
if ((long_idle_seconds > 0 && long_idle_seconds < settle_seconds + idle_seconds)); then
  echo "host_bench: BENCH_LONG_IDLE_SECONDS must be 0 or at least $((settle_seconds + idle_seconds))" >&2
  exit 2
fi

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
chromium=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chromium" ] || [ ! -x "$chromium" ]; then
  echo "host_bench: chromium not found (bash bench/install-deps.sh installs it)" >&2
  exit 1
fi
for tool in Xvfb openbox xprop dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "host_bench: $tool is missing" >&2; exit 1; }
done
# A binary the build has just written sits in the page cache as dirty pages until written
# back, and those count as the process's Private_Dirty; write it out first.
sync "$widget"

tmp=$(mktemp -d -t velmora-bench.XXXXXX)
helpers=()  # Xvfb, openbox, dbus-daemon started by this script
declare -A pid_of=() out_of=() drain_of=()

# Every process of a program: the tree below its root, plus processes that left the tree
# but work for it (Chromium's crash handlers re-parent themselves), found by its private
# home directory on their command line.
program_pids() {
  local name=$1 root=${pid_of[$1]:-}
  [ -n "$root" ] || return 0
  {
    tree_pids "$root"
    # The pattern comes from a file, so that grep's own command line does not match it.
    grep -l -F -f <(printf '%s\n' "$tmp/home-$name/") /proc/[0-9]*/cmdline 2>/dev/null |
      cut -d/ -f3 || true
  } | sort -un
}

stop_program() {
  local name=$1 root=${pid_of[$1]:-}
  [ -n "$root" ] || return 0
  local pids p
  pids=$(program_pids "$name")
  kill -TERM "$root" 2>/dev/null || true
  wait "$root" 2>/dev/null || true
  # The helpers leave when their UI process is gone; anything still there after 5 s is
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

# Processes that map a WebKit engine or run Chromium and are not the measured program's:
# another engineer's tests, a browser left open. Processes come and go while grep reads;
# unreadable ones do not count.
foreign_browser_pids() {
  local mine
  mine=" $(program_pids "$1" | tr '\n' ' ') "
  { grep -l -E 'libwebkit2gtk-4\.[01]\.so|libwebkitgtk-6\.0\.so|libwpewebkit|/usr/lib/chromium/' \
    /proc/[0-9]*/maps 2>/dev/null || true; } | cut -d/ -f3 |
    while read -r p; do [[ $mine == *" $p "* ]] || echo "$p"; done
}

# Waits until no foreign browser process runs; false after BENCH_QUIET_WAIT_SECONDS.
wait_for_quiet() {
  local name=$1 deadline=$(($(now_us) + quiet_wait_seconds * 1000000)) noted=0 others
  while :; do
    others=$(foreign_browser_pids "$name" | wc -l)
    ((others == 0)) && return 0
    if ((noted == 0)); then
      echo "  ($others WebKit or Chromium processes of other programs run; waiting for them to end)" >&2
      noted=1
    fi
    (($(now_us) > deadline)) && return 1
    sleep 1
  done
}

# A process's name for the report: its command name, with Chromium's process type.
process_label() {
  local p=$1 comm type
  comm=$(cat "/proc/$p/comm" 2>/dev/null || echo '?')
  # Chromium's helpers rewrite their command line into one string; the sub-type of a
  # utility process follows its type.
  type=$({ tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null || true; } |
    grep -o -E -e '--(utility-sub-)?type=[a-z_.-]+' | tail -n1 | cut -d= -f2)
  echo "$comm${type:+ ($type)}"
}

# measure NAME WHEN: Pss and Private_Dirty of each of NAME's processes and of the whole,
# read while no foreign browser process runs (read again if one appeared meanwhile). Appends
# the tree's figures in KiB to $tmp/pss-WHEN-NAME and $tmp/pd-WHEN-NAME, one line per
# process to $tmp/detail, and the idle time at the reading to $tmp/idle-WHEN-NAME.
measure() {
  local name=$1 when=$2 p label pss pd total_pss total_pd lines
  while :; do
    wait_for_quiet "$name" || {
      echo "host_bench: other WebKit or Chromium processes kept running for ${quiet_wait_seconds} s;" \
        "no memory figure would be true" >&2
      exit 1
    }
    total_pss=0 total_pd=0 lines=''
    for p in $(program_pids "$name"); do
      read -r pss pd < <(awk '/^Pss:/ { s = $2 } /^Private_Dirty:/ { d = $2 }
        END { if (s != "") print s, d }' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
      [ -n "${pss:-}" ] || continue
      label=$(process_label "$p")
      lines+=$(printf '      %-40s %8.1f %8.1f' "$label" "$(to_mib "$pss")" "$(to_mib "$pd")")$'\n'
      total_pss=$((total_pss + pss))
      total_pd=$((total_pd + pd))
    done
    [ "$(foreign_browser_pids "$name" | wc -l)" = 0 ] && break
  done
  local idle=$((($(now_us) - READY_AT) / 1000000))
  {
    echo "    $name after $idle s idle                          Pss  Private_Dirty (MiB)"
    printf '%s' "$lines"
    printf '      %-40s %8.1f %8.1f\n' "whole tree" "$(to_mib "$total_pss")" "$(to_mib "$total_pd")"
  } >>"$tmp/detail"
  echo "$total_pss" >>"$tmp/pss-$when-$name"
  echo "$total_pd" >>"$tmp/pd-$when-$name"
  echo "$idle" >>"$tmp/idle-$when-$name"
}

# CPU clock ticks used so far by the program: utime + stime of each process, plus cutime +
# cstime for children that have already been reaped.
tree_cpu_ticks() {
  local p total=0 stat rest
  for p in $(program_pids "$1"); do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }  # the command name may hold spaces and parentheses
    # shellcheck disable=SC2086
    set -- $rest
    # after the name: state=1 ... utime=12 stime=13 cutime=14 cstime=15
    total=$((total + ${12} + ${13} + ${14} + ${15}))
  done
  echo "$total"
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
  local line partial='' deadline=$((start + 60000000)) now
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

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "nan" && b != "nan" && b > 0) printf "%.2f", a / b; else print "n/a" }'; }
to_mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }'; }
to_seconds() { awk -v t="$1" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", t / hz }'; }
at_most() { awk -v v="$1" -v aim="$2" 'BEGIN { if (v == "n/a" || v == "nan") print "?"; else print (v <= aim ? "ok" : "MISSED") }'; }

# --- the environment -----------------------------------------------------------------------
# The page's files, as embedded in the widget, for MiniBrowser and Chromium to load from
# file://.
cp -r app "$tmp/page"
page_url="file://$tmp/page/index.html"

# Xvfb picks a free display number itself and writes it to fd 9 once it accepts clients.
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$tmp/display" >/dev/null 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "host_bench: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY
export GDK_BACKEND=x11
# Every program gets the same private session bus and no accessibility bus.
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
echo "Chromium:    $chromium ($("$chromium" --version 2>/dev/null | head -n1 || echo '?'))"
echo "display $DISPLAY; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

widget_cmd=("$widget")
minibrowser_cmd=("$minibrowser" --enable-write-console-messages-to-stdout=true "$page_url")
# A real window (not --headless), without the parts that need a network or a GPU, and with
# the page's console on standard error for the start-up line. The profile directory starts
# empty; the unmeasured first run fills it, as it does the others' storage.
chromium_cmd=("$chromium" --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir="$tmp/home-chromium/profile" --enable-logging=stderr --v=0
  --app="$page_url")

start_widget() { launch widget "${widget_cmd[@]}"; }
start_minibrowser() { launch minibrowser "${minibrowser_cmd[@]}"; }
start_chromium() { launch chromium "${chromium_cmd[@]}"; }
exit_after_load_ms() {
  local start end
  start=$(now_us)
  XDG_DATA_HOME=$tmp/home-minibrowser/data XDG_CACHE_HOME=$tmp/home-minibrowser/cache \
    XDG_CONFIG_HOME=$tmp/home-minibrowser/config XDG_RUNTIME_DIR=$tmp/home-minibrowser/runtime \
    timeout 30 "$minibrowser" --exit-after-load "$page_url" >/dev/null 2>&1 || true
  end=$(now_us)
  echo $(((end - start) / 1000))
}

# One unmeasured run each creates the storage and warms the file cache.
start_widget && stop_program widget
start_minibrowser && stop_program minibrowser
start_chromium && stop_program chromium
exit_after_load_ms >/dev/null

# --- start-up ------------------------------------------------------------------------------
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
programs=(widget minibrowser chromium)
: >"$tmp/detail"
for name in "${programs[@]}"; do
  for when in settled long; do : >"$tmp/pss-$when-$name"; : >"$tmp/pd-$when-$name"; done
  : >"$tmp/cpu-$name"
  : >"$tmp/cpu-settle-$name"
done
for ((round = 1; round <= idle_rounds; round++)); do
  # Each round starts with another program, so that no program always idles in the same
  # stretch of the machine's day.
  shift_by=$(((round - 1) % ${#programs[@]}))
  order=("${programs[@]:shift_by}" "${programs[@]:0:shift_by}")
  for name in "${order[@]}"; do
    echo "  round $round: $name" >>"$tmp/detail"
    "start_$name"
    ready_at=$READY_AT
    cpu_ready=$(tree_cpu_ticks "$name")
    drain "$name"
    sleep_until $((ready_at + settle_seconds * 1000000))
    cpu_settled=$(tree_cpu_ticks "$name")
    measure "$name" settled
    echo $((cpu_settled - cpu_ready)) >>"$tmp/cpu-settle-$name"
    # Idle CPU over a fixed window that starts where the 5 s figure was due.
    sleep_until $((ready_at + (settle_seconds + idle_seconds) * 1000000))
    echo $(($(tree_cpu_ticks "$name") - cpu_settled)) >>"$tmp/cpu-$name"
    if ((long_idle_seconds > 0)); then
      sleep_until $((ready_at + long_idle_seconds * 1000000))
      measure "$name" long
    fi
    stop_program "$name"
  done
done

med() { median <"$tmp/$1"; }
# Medians by program and time: pss_settled_widget, pd_long_chromium, ...
for name in "${programs[@]}"; do
  for when in settled long; do
    declare "pss_${when}_$name=$(med "pss-$when-$name")"
    declare "pd_${when}_$name=$(med "pd-$when-$name")"
  done
done
cpu_widget=$(med cpu-widget)
cpu_widget_s=$(to_seconds "$cpu_widget")

echo
echo "start-up runs (ms)  widget: $(paste -sd' ' "$tmp/startup-widget")"
echo "                    MiniBrowser: $(paste -sd' ' "$tmp/startup-minibrowser")"
echo "                    MiniBrowser --exit-after-load: $(paste -sd' ' "$tmp/exit-after-load")"
echo "memory by process (MiB):"
cat "$tmp/detail"
echo
row() { printf '%-46s %9s %11s %9s %8s %8s  %s\n' "$@"; }
row figure widget MiniBrowser Chromium "w/MB" "w/Chr" aim
startup_load_ratio=$(ratio "$startup_widget" "$exit_after_load")
row "exec to first command, median of $runs (ms)" "$startup_widget" "$startup_minibrowser" - \
  "$(ratio "$startup_widget" "$startup_minibrowser")" - "(reference: the same line in MiniBrowser)"
row "MiniBrowser exec to load (--exit-after-load)" - "$exit_after_load" - "$startup_load_ratio" - \
  "widget/MB <= 0.8: $(at_most "$startup_load_ratio" 0.8)"
memory_rows() {
  local when=$1 label=$2 w m c rm rc
  w=${!3} m=${!4} c=${!5}
  rm=$(ratio "$w" "$m") rc=$(ratio "$w" "$c")
  row "tree Pss $label (MiB)" "$(to_mib "$w")" "$(to_mib "$m")" "$(to_mib "$c")" "$rm" "$rc" \
    "w/MB <= 0.6: $(at_most "$rm" 0.6); w/Chr <= 0.5: $(at_most "$rc" 0.5)"
  w=${!6} m=${!7} c=${!8}
  row "tree Private_Dirty $label (MiB)" "$(to_mib "$w")" "$(to_mib "$m")" "$(to_mib "$c")" \
    "$(ratio "$w" "$m")" "$(ratio "$w" "$c")" \
    "widget <= 55 MiB: $(at_most "$(to_mib "$w")" 55)"
}
memory_rows settled "after ${settle_seconds} s idle" pss_settled_widget pss_settled_minibrowser \
  pss_settled_chromium pd_settled_widget pd_settled_minibrowser pd_settled_chromium
if ((long_idle_seconds > 0)); then
  memory_rows long "after ${long_idle_seconds} s idle" pss_long_widget pss_long_minibrowser \
    pss_long_chromium pd_long_widget pd_long_minibrowser pd_long_chromium
  # shellcheck disable=SC2154  # set by the declare loop above
  growth=$(awk -v a="$pd_settled_widget" -v b="$pd_long_widget" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
  row "widget Private_Dirty growth over the idle (MiB)" "$growth" - - - - \
    "<= 1.0 (no growth): $(at_most "$growth" 1.0)"
fi
row "tree CPU over ${idle_seconds} s idle (s)" "$cpu_widget_s" "$(to_seconds "$(med cpu-minibrowser)")" \
  "$(to_seconds "$(med cpu-chromium)")" "" "" \
  "widget < 0.20 s: $(awk -v v="$cpu_widget_s" 'BEGIN { print (v < 0.2 ? "ok" : "MISSED") }')"
row "tree CPU in the ${settle_seconds} s after start-up (s)" "$(to_seconds "$(med cpu-settle-widget)")" \
  "$(to_seconds "$(med cpu-settle-minibrowser)")" "$(to_seconds "$(med cpu-settle-chromium)")" "" "" \
  "(reference)"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on this machine makes the times noisy)"
