#!/usr/bin/env bash
# A build with the self-updater off (as distribution packages are built), started under a
# virtual display with a session bus and every HTTPS request sent to a recording proxy on
# loopback:
#   - it makes no request at all, at start-up or when the page asks for a check or an install;
#   - the page's update commands fail with a clear text and the panel never shows;
#   - the tray menu, read over the bus as a panel reads it, has no "Check for Updates".
# The default build, started the same way, is the control: the proxy records its start-up
# check and its menu has the item, so the checks above can see what they look for.
# Usage: tests/e2e/no_update_e2e.sh [path/to/default/velmora_widget]
#        (after `make build-test`; builds build/e2e-noupdate itself)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tray_bus.sh"
default_bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
build_dir=$e2e_root/build/e2e-noupdate

# The build uses the caller's compiler cache, shared with the other builds of this tree (only
# the compiled-in configuration differs); e2e_init points HOME and the XDG folders elsewhere.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$e2e_root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
user_env=$(export -p | grep -E '^declare -x (HOME|XDG_CACHE_HOME|XDG_CONFIG_HOME|XDG_DATA_HOME|CCACHE_[A-Z_]+)=')
e2e_init no-update-e2e
[ -x "$default_bin" ] || { fail "no default widget binary at $default_bin"; finish; }
for tool in python3 dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done

echo "building $build_dir with VELMORA_SELF_UPDATE=OFF (log: $out/build.log)"
if (
  unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
  eval "$user_env"
  cmake -S "$e2e_root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
    -DVELMORA_E2E_HOOKS=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SELF_UPDATE=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache &&
    cmake --build "$build_dir" -j2 --target velmora_widget
) >"$out/build.log" 2>&1; then
  pass "the widget builds with the self-updater off"
else
  fail "building with the self-updater off (see $out/build.log)"
  finish
fi
# What the program is made of: none of the update libraries is among the libraries it needs,
# and no update address or key is in it; the default build, the control, has both.
needed() { objdump -p "$1" | awk '/NEEDED/ {print $2}'; }
export -f needed
update_libraries='^lib(curl|sodium|archive)\.'
check "it needs none of the update libraries ($(needed "$build_dir/velmora_widget" | grep -E "$update_libraries" | tr '\n' ' '))" \
  bash -c '! needed "$1" | grep -qE "$2"' _ "$build_dir/velmora_widget" "$update_libraries"
check "the default build needs them ($(needed "$default_bin" | grep -cE "$update_libraries") of 3)" \
  test "$(needed "$default_bin" | grep -cE "$update_libraries")" = 3
# The address ends in latest.json; the key is compiled in as base64 of its file, whose first
# line begins "untrusted comment:".
update_words='latest\.json|dW50cnVzdGVkIGNvbW1lbnQ6'
check "it carries no update address or key" \
  bash -c '! strings "$1" | grep -qE "$2"' _ "$build_dir/velmora_widget" "$update_words"
check "the default build carries both" \
  bash -c 'strings "$1" | grep -q "latest\.json" && strings "$1" | grep -q "dW50cnVzdGVkIGNvbW1lbnQ6"' _ "$default_bin"

start_session_bus || { fail "a session bus"; finish; }

# --- A proxy that records the first line of every connection (a CONNECT for HTTPS) and
# answers nothing, so no request can get anywhere.
requests=$e2e_tmp/requests
: >"$requests"
python3 - "$requests" "$e2e_tmp/proxy.port" <<'PY' &
import socket, sys, threading
log, port_file = sys.argv[1], sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(16)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
def serve(conn):
    with conn:
        conn.settimeout(5)
        data = b""
        try:
            while b"\n" not in data and len(data) < 4096:
                chunk = conn.recv(1024)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        with open(log, "a") as f:
            f.write(data.split(b"\r\n")[0].decode("latin-1") + "\n")
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
e2e_pids+=($!)
wait_until 10 test -s "$e2e_tmp/proxy.port"
proxy=http://127.0.0.1:$(cat "$e2e_tmp/proxy.port")
export https_proxy=$proxy HTTPS_PROXY=$proxy http_proxy=$proxy HTTP_PROXY=$proxy ALL_PROXY=$proxy
unset no_proxy NO_PROXY

# --- The probe: logs the panel whenever it changes, then asks for a check (as the tray and
# the page's daily timer do) and for an install (as the panel's button does).
cat >"$e2e_tmp/probe.js" <<'JS'
(() => {
  const log = (text) => console.log("[probe] " + text);
  let last = "";
  setInterval(() => {
    const line = "panel hidden=" + document.getElementById("update-status").hidden;
    if (line !== last) log((last = line));
  }, 100);
  const ask = (name, args) =>
    window.velmora.invoke(name, args).then(
      (value) => log(`${name} replied ${JSON.stringify(value)}`),
      (error) => log(`${name} failed ${error}`),
    );
  setTimeout(async () => {
    await ask("check_for_updates", { quiet: true });
    await ask("check_for_updates", { quiet: false });
    await ask("install_update", {});
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await ask("get_update_status", {});
    log("done");
  }, 1500);
})();
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/probe.js
probe() { grep -q "\[probe\] $1" "$log"; }
off_text="self-update is turned off in this build of Velmora Widget; it is updated by the package manager that installed it"

# --- The build without the updater.
log=$out/no-update.log
if start_widget "$build_dir/velmora_widget" "$log"; then
  wait_until 20 probe done
  check "the probe ran to its end" probe done
  check "no request was made, at start-up or on request ($(head -n1 "$requests"))" \
    test ! -s "$requests"
  check "the host logs no update step" bash -c '! grep -q "\[velmora-widget\] updater" "$1"' _ "$log"
  for request in "check_for_updates failed" "install_update failed"; do
    check "$request with a clear text" grep -qF "[probe] $request $off_text" "$log"
  done
  check "get_update_status has nothing to report" probe "get_update_status replied null"
  check "the panel never shows ($(grep -c 'panel hidden=false' "$log") times shown)" \
    bash -c 'grep -q "\[probe\] panel hidden=true" "$1" && ! grep -q "panel hidden=false" "$1"' _ "$log"
  check "the window keeps the height without a panel, got $(geometry | cut -d' ' -f4)" \
    test "$(geometry | cut -d' ' -f4)" = 345
  wait_until 10 tray_bus_name "$widget" >/dev/null
  menu=$(tray_menu_labels "$widget" | paste -sd '|')
  check "the tray menu has no update item ($menu)" \
    test "$menu" = "Show/Hide Widget|About Velmora Widget|Start at Login|-|Quit"
  import -window root "$out/no-update.png" 2>/dev/null
  stop_widget
else
  fail "the build without the updater opens its window (see $log)"
fi

# --- The control: the default build asks at start-up, and offers the item.
: >"$requests"
unset VELMORA_E2E_SCRIPT
log=$out/default.log
if start_widget "$default_bin" "$log"; then
  wait_until 20 test -s "$requests"
  check "control: the default build's start-up check reaches the proxy ($(head -n1 "$requests"))" \
    grep -q '^CONNECT updates\.velmora\.app:443 ' "$requests"
  wait_until 10 tray_bus_name "$widget" >/dev/null
  menu=$(tray_menu_labels "$widget" | paste -sd '|')
  check "control: the default build's menu has the update item ($menu)" \
    test "$menu" = "Show/Hide Widget|About Velmora Widget|Check for Updates|Start at Login|-|Quit"
  stop_widget
else
  fail "control: the default build opens its window (see $log)"
fi
finish
