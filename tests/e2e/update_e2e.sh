#!/usr/bin/env bash
# The self-update from end to end: the real program, built for a download server on loopback
# and installed as a bundle in a temporary directory, against a real HTTPS server, packages
# made and signed by packaging/release.sh with minisign keys made here, and clicks made with
# xdotool under a virtual display.
#   - nothing offered (204): no panel, nothing cached;
#   - 1.2.0 offered: the start-up check shows the panel and the window grows by 46;
#   - a package signed with another key: the panel names the key mismatch and the installed
#     bundle is byte-for-byte unchanged;
#   - an older release, validly signed for 1.1.0, offered as 1.2.0 (a replay): refused by the
#     version its signature names, the bundle byte-for-byte unchanged;
#   - Quit from the tray while a slow download runs: status 0, no sanitizer report, the bundle
#     byte-for-byte unchanged;
#   - the good package, whose signature names 1.2.0: progress, installing, relaunching, and
#     the bundle's executable is the new one, which then runs in place of the old process and
#     finds the widget's application id free on the session bus, so it becomes the one
#     instance.
# After each install, refused or not, nothing is left beside the bundle: no unpacked tree, no
# package file, no lock file.
# Usage: tests/e2e/update_e2e.sh   (after `make build-test`; builds build/e2e-update itself)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop_env.sh"
# The widget is one instance per session bus; a private bus keeps it off the user's own.
e2e_session_bus "$@"

# The build must use the caller's compiler cache; e2e_init points HOME and the XDG folders
# at the temporary directory.
user_env=$(export -p | grep -E '^declare -x (HOME|XDG_CACHE_HOME|XDG_CONFIG_HOME|XDG_DATA_HOME|CCACHE_[A-Z_]+)=')
build_dir=$e2e_root/build/e2e-update
bundle_name="Velmora Widget.app"

e2e_init update-e2e
tmp=$e2e_tmp
for tool in openssl minisign python3 curl tar sha256sum gdbus; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done

# --- Keys, certificates and a port, all made now and gone with the temporary directory.
mkdir -p "$tmp/pki" "$tmp/keys"
pki() { openssl "$@" >>"$tmp/pki/openssl.log" 2>&1; }
pki req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout "$tmp/pki/ca.key" -out "$tmp/pki/ca.pem" -subj "/CN=Velmora update test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  pki req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tmp/pki/server.key" -out "$tmp/pki/server.csr" -subj "/CN=127.0.0.1" &&
  printf '%s\n' "subjectAltName=IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$tmp/pki/server.ext" &&
  pki x509 -req -in "$tmp/pki/server.csr" -CA "$tmp/pki/ca.pem" -CAkey "$tmp/pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$tmp/pki/server.ext" -out "$tmp/pki/server.pem"
check "a test CA and a server certificate for 127.0.0.1" test -s "$tmp/pki/server.pem"
minisign -G -W -p "$tmp/keys/good.pub" -s "$tmp/keys/good.key" >/dev/null 2>&1 &&
  minisign -G -W -p "$tmp/keys/other.pub" -s "$tmp/keys/other.key" >/dev/null 2>&1
check "two minisign key pairs" test -s "$tmp/keys/good.key" -a -s "$tmp/keys/other.key"

port_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the server binds
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}
# The port is compiled into the widget: a fixed one keeps the configuration (and so the
# build) stable between runs; any free one does when it is taken.
port=47813
if ! port_free "$port"; then
  port=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
fi
base=https://127.0.0.1:$port

# --- The widget, built for that server.
echo "building $build_dir for $base (log: $out/build.log)"
if (
  unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
  eval "$user_env"
  cmake -S "$e2e_root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
    -DVELMORA_E2E_HOOKS=ON -DVELMORA_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DVELMORA_UPDATE_ENDPOINT="$base/latest.json" \
    -DVELMORA_UPDATER_PUBKEY="$(base64 -w0 "$tmp/keys/good.pub")" \
    -DVELMORA_UPDATER_CA_FILE="$tmp/pki/ca.pem" &&
    cmake --build "$build_dir" -j2 --target velmora_widget
) >"$out/build.log" 2>&1; then
  pass "the widget builds for the loopback server"
else
  fail "building the widget (see $out/build.log)"
  finish
fi

# --- Bundles: the installed one around the built widget, and the "new version" whose
# executable writes a marker and ends.
apps=$tmp/apps
installed=$apps/$bundle_name
installed_exe=$installed/Contents/MacOS/velmora_widget
"$e2e_root/packaging/make-bundle.sh" "$build_dir/velmora_widget" "$apps" >/dev/null 2>"$tmp/bundle.err"
check "make-bundle installs the widget in a temporary directory" test -x "$installed_exe"

marker=$tmp/new-version-started
mkdir -p "$tmp/new"
cat >"$tmp/new/velmora_widget" <<SH
#!/bin/sh
# Version 1.2.0 for the test: records that it started, from where and as which process, and
# whether the widget's application id was still taken on the session bus.
printf 'started pid=%s exe=%s\n' "\$\$" "\$0" >'$marker'
printf 'id-owned=%s\n' "\$(gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
  app.velmora.velmorawidget 2>&1)" >>'$marker'
echo "[e2e] new version started"
exit 0
SH
chmod +x "$tmp/new/velmora_widget"
"$e2e_root/packaging/make-bundle.sh" "$tmp/new/velmora_widget" "$tmp/new-bundle" >/dev/null 2>&1
srv=$tmp/srv
release() { # release KEY SUBDIR [VERSION]
  "$e2e_root/packaging/release.sh" "$tmp/new-bundle/$bundle_name" --version "${3:-1.2.0}" \
    --key "$1" --url-base "$base/$2" --out "$srv/$2" >"$tmp/release-$2.out" 2>"$tmp/release-$2.err"
}
release "$tmp/keys/good.key" good
check "release.sh makes the 1.2.0 package with the good key" test $? -eq 0
release "$tmp/keys/other.key" bad
check "release.sh makes a package signed with the other key" test $? -eq 0
release "$tmp/keys/good.key" old 1.1.0
check "release.sh makes a 1.1.0 package with the good key" test $? -eq 0
package=$(find "$srv/good" -name '*.tar.gz' | head -n1)
[ -n "$package" ] || { fail "no package made"; finish; }
check "the good package's signature names version 1.2.0" \
  bash -c 'minisign -V -Q -p "$1" -m "$2" | grep -q "	version:1.2.0$"' _ "$tmp/keys/good.pub" "$package"
# The replay: the 1.1.0 package and its genuine signature, offered under the number 1.2.0.
mkdir -p "$srv/replay"
python3 - "$srv/old/latest.json" "$srv/replay/latest.json" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["version"] = "1.2.0"
json.dump(manifest, open(sys.argv[2], "w"))
PY
check "the replayed manifest offers 1.2.0 with the 1.1.0 package" \
  bash -c 'grep -q "\"version\": \"1.2.0\"" "$1" && grep -q "velmora-widget_1.1.0_" "$1"' _ "$srv/replay/latest.json"

# --- The server; start_server PIECES DELAY (re)starts it sending each package in that many
# pieces with that pause after each.
server_pid=
start_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -f "$tmp/server.ready"
  python3 "$e2e_root/tests/e2e/update_server.py" --port "$port" --cert "$tmp/pki/server.pem" \
    --key "$tmp/pki/server.key" --root "$srv" --pieces "$1" --piece-delay "$2" \
    --ready "$tmp/server.ready" 2>>"$out/server.log" &
  server_pid=$!
  e2e_pids+=($server_pid)
  wait_until 10 test -s "$tmp/server.ready"
}
: >"$out/server.log"
start_server 8 0.15
offer() { # offer good|bad|replay|nothing
  if [ "$1" = nothing ]; then rm -f "$srv/latest.json"; else cp "$srv/$1/latest.json" "$srv/latest.json"; fi
}
offer nothing
served=$(curl -sS --cacert "$tmp/pki/ca.pem" -o /dev/null -w '%{http_code}' "$base/latest.json" 2>&1)
check "the server answers over HTTPS trusted through the test CA (got $served)" test "$served" = 204

# --- The probe: logs the panel whenever it changes, every update-status event, and the
# host's cached status once a second.
cat >"$tmp/probe.js" <<'JS'
(() => {
  const log = (text) => console.log("[probe] " + text);
  const $ = (id) => document.getElementById(id);
  window.velmora
    .listen("update-status", (event) => log("status " + JSON.stringify(event.payload)))
    .then(() => log("listening"), (error) => log("listen failed " + error));
  let last = "";
  setInterval(() => {
    const panel = $("update-status");
    const button = $("install-update-btn");
    const message = $("update-message");
    const r = button.getBoundingClientRect();
    const m = message.getBoundingClientRect();
    // Whether the whole message lies on the card, where the user can read it.
    const card = document.querySelector(".widget-container").getBoundingClientRect();
    const inside = m.top >= card.top && Math.ceil(m.bottom) <= Math.floor(card.bottom);
    const line =
      `state hidden=${panel.hidden} disabled=${button.disabled} button=${button.textContent} ` +
      `rect=${[r.left, r.top, r.width, r.height].map(Math.round).join(",")} ` +
      `inside=${inside} bottom=${Math.ceil(m.bottom)}/${Math.floor(card.bottom)} ` +
      `message=${message.textContent}`;
    if (line !== last) {
      last = line;
      log(line);
    }
  }, 100);
  let tick = 0;
  setInterval(() => {
    const n = ++tick;
    window.velmora.invoke("get_update_status", {}).then(
      (status) => log(`cached ${n} ${JSON.stringify(status)}`),
      (error) => log(`cached ${n} failed ${error}`),
    );
  }, 1000);
})();
JS
export VELMORA_E2E_SCRIPT=$tmp/probe.js

state() { sed -n 's/.*\[probe\] state //p' "$err" | tail -n1; }
panel_shows() { [[ $(state) == "hidden=false "*"message=$1" ]]; }
# The window grows for the panel a moment after the status reaches the page, so the message
# may stand past the card's old bottom edge for one sample.
message_inside() { [[ $(state) == *" inside=true "* ]]; }
retry_shown() { [[ $(state) == *" button=Retry "* ]]; }
height_is() { [ "$(geometry | cut -d' ' -f4)" = "$1" ]; }
# Status words of the update-status events the page received, with progress where given:
# "checking downloading:0 downloading:12 ... installing:100 restarting".
statuses() {
  sed -n 's/.*\[probe\] status //p' "$err" | python3 -c '
import json, sys
words = []
for line in sys.stdin:
    p = json.loads(line)
    words.append(p["status"] + ("" if p["progress"] is None else ":%d" % p["progress"]))
print(" ".join(words))'
}
tree() { # tree DIR: every entry with its type, mode and content hash
  (cd "$1" && find . -print0 | sort -z | while IFS= read -r -d '' f; do
    if [ -L "$f" ]; then
      echo "link $(stat -c %a "$f") $f -> $(readlink "$f")"
    elif [ -d "$f" ]; then
      echo "dir $(stat -c %a "$f") $f"
    else
      echo "file $(stat -c %a "$f") $(sha256sum <"$f" | cut -c1-64) $f"
    fi
  done)
}
# Whatever an install may leave beside the bundle: temporary trees, a package file, the lock.
leftovers() { find "$apps" -mindepth 1 -maxdepth 1 ! -name "$bundle_name" | head -n1; }
# click_update: presses the panel's button where the probe says it is on screen.
click_update() {
  local s left top w h x y
  s=$(state)
  [[ $s =~ rect=(-?[0-9]+),(-?[0-9]+),([0-9]+),([0-9]+) ]] || return 1
  left=${BASH_REMATCH[1]} top=${BASH_REMATCH[2]} w=${BASH_REMATCH[3]} h=${BASH_REMATCH[4]}
  [ "$w" -gt 0 ] && [ "$h" -gt 0 ] || return 1
  read -r x y _ _ <<<"$(geometry)"
  xdotool mousemove $((x + left + w / 2)) $((y + top + h / 2)) sleep 0.2 click 1
}

# The widget's standard error goes to a file of its own ($err), so that the update flow's
# failure lines can be told from its other output. The page's console messages (and so the
# probe's) arrive on standard error too.
launcher=$tmp/launch-widget
cat >"$launcher" <<SH
#!/bin/sh
exec '$installed_exe' 2>"\$UPDATE_E2E_STDERR"
SH
chmod +x "$launcher"
run() { # run NAME: sets $log and $err for a run of the installed widget
  log=$out/$1.log
  err=$out/$1.err
  export UPDATE_E2E_STDERR=$err
}

# --- 1. The server has nothing new (204): no panel, nothing cached.
offer nothing
run no-update
requests_before=$(wc -l <"$out/server.log")
if start_widget "$launcher" "$log"; then
  wait_until 20 grep -q "updater no update current=1.0.9" "$log"
  check "204: the start-up check finds no update" grep -q "updater no update current=1.0.9" "$log"
  check "204: the widget asked the server, which answered 204" \
    bash -c 'tail -n +"$1" "$2" | grep -q "\"GET /latest.json HTTP/1.1\" 204"' _ \
    $((requests_before + 1)) "$out/server.log"
  # The probe asks once a second; the first answer after the check is the one that counts.
  seen=$(grep -c '\[probe\] cached [0-9]* ' "$err")
  cached_after() { [ "$(grep -c '\[probe\] cached [0-9]* ' "$err")" -gt "$seen" ]; }
  wait_until 5 cached_after
  check "204: get_update_status answers null after the check" \
    bash -c 'grep "\[probe\] cached [0-9]* " "$2" | tail -n +"$1" | head -n1 | grep -q " null$"' \
    _ $((seen + 1)) "$err"
  check "204: nothing was ever cached" bash -c '! grep "\[probe\] cached [0-9]* " "$1" | grep -qv " null$"' _ "$err"
  check "204: the page received no update status" bash -c '! grep -q "\[probe\] status " "$1"' _ "$err"
  check "204: the panel stays hidden ($(state | cut -d' ' -f1))" bash -c '[[ $(sed -n "s/.*\[probe\] state //p" "$1" | grep -c "hidden=false") = 0 ]]' _ "$err"
  check "204: the window stays 345 high, got $(geometry | cut -d' ' -f4)" height_is 345
  stop_widget
else
  fail "204: the installed widget opens its window (see $log)"
fi

# --- 2. 1.2.0 offered: the start-up quiet check shows the panel.
offer good
run available
if start_widget "$launcher" "$log"; then
  wait_until 20 panel_shows "Update 1.2.0 available"
  check "available: the panel shows \"Update 1.2.0 available\" (got: $(state))" \
    panel_shows "Update 1.2.0 available"
  wait_until 3 message_inside
  check "available: the message lies on the card ($(state | grep -o 'bottom=[0-9/]*'))" message_inside
  check "available: with an enabled Update button" \
    bash -c '[[ $1 == "hidden=false disabled=false button=Update "* ]]' _ "$(state)"
  check "available: at most one event, the quiet check's \"available\" ($(statuses))" \
    bash -c '[[ $1 = available || -z $1 ]]' _ "$(statuses)"
  check "available: the host logs the offer" \
    grep -q "updater available current=1.0.9 remote=1.2.0 url=$base/good/" "$log"
  wait_until 5 height_is 391
  check "available: the window grows by 46 to 391, got $(geometry | cut -d' ' -f4)" height_is 391
  wait_until 5 grep -q '\[probe\] cached [0-9]* ' "$err"
  check "available: get_update_status returns the offer" \
    grep -q '\[probe\] cached [0-9]* {"status":"available","message":"Update 1.2.0 is available.","version":"1.2.0","progress":null}' "$err"
  import -window root "$out/update-available.png" 2>/dev/null
  stop_widget
else
  fail "available: the installed widget opens its window (see $log)"
fi

# --- 3. A package signed with another key: a clear error and the bundle untouched.
offer bad
run other-key
before=$(tree "$installed")
error_text="Could not install update: The signature was created with a different key than the one provided"
if start_widget "$launcher" "$log"; then
  wait_until 20 panel_shows "Update 1.2.0 available"
  if click_update; then
    wait_until 20 grep -q '\[probe\] status {"status":"error"' "$err"
    # The probe samples the panel every 100 ms; give it time to show what the event set.
    wait_until 3 retry_shown
    check "other key: the panel shows the key mismatch (got: $(state))" panel_shows "$error_text"
    # This message wraps onto several lines; the window grows for them, so nothing runs past
    # the card.
    wait_until 3 message_inside
    ends=$(state | sed -n 's/.* bottom=\([0-9]*\)\/\([0-9]*\) .*/message ends at \1 px, the card at \2 px/p')
    check "other key: the whole message is readable on the card ($ends)" message_inside
    check "other key: with an enabled Retry button" \
      bash -c '[[ $1 == "hidden=false disabled=false button=Retry "* ]]' _ "$(state)"
    check "other key: the error follows the download and \"installing\" ($(statuses))" \
      bash -c '[[ $1 =~ ^(available\ )?checking\ downloading:0(\ downloading:[0-9]+)+\ installing:100\ error$ ]]' \
      _ "$(statuses)"
    failure="install failed current=1.0.9: The signature was created with a different key than the one provided"
    check "other key: the failure is logged on standard error" grep -qF "$failure" "$err"
    # The page's console messages share standard error with the update flow's lines; a line
    # written in pieces can have a console message land inside it.
    check "other key: the failure is one whole line of standard error" \
      grep -qxF "[velmora-widget] updater $failure" "$err"
    import -window root "$out/update-error.png" 2>/dev/null
    check "other key: the widget keeps running" kill -0 "$widget"
  else
    fail "other key: the Update button is on screen (state: $(state))"
  fi
  stop_widget
  check "other key: the installed bundle is byte-for-byte unchanged" test "$(tree "$installed")" = "$before"
  check "other key: nothing is left beside the bundle ($(leftovers))" test -z "$(leftovers)"
else
  fail "other key: the installed widget opens its window (see $log)"
fi

# --- 3b. An older release offered as 1.2.0: its signature names 1.1.0, so it is refused.
offer replay
run replay
before=$(tree "$installed")
error_text="Could not install update: The update package was signed for version 1.1.0, not for the offered version 1.2.0"
if start_widget "$launcher" "$log"; then
  wait_until 20 panel_shows "Update 1.2.0 available"
  if click_update; then
    wait_until 20 grep -q '\[probe\] status {"status":"error"' "$err"
    wait_until 3 retry_shown
    check "replay: the panel names the signed version (got: $(state))" panel_shows "$error_text"
    wait_until 3 message_inside
    check "replay: the whole message is readable on the card ($(state | sed -n 's/.* \(bottom=[0-9]*\/[0-9]*\) .*/\1/p'))" \
      message_inside
    check "replay: refused after the download and \"installing\" ($(statuses))" \
      bash -c '[[ $1 =~ ^(available\ )?checking\ downloading:0(\ downloading:[0-9]+)+\ installing:100\ error$ ]]' \
      _ "$(statuses)"
    check "replay: the failure is one whole line of standard error" \
      grep -qxF "[velmora-widget] updater install failed current=1.0.9: ${error_text#Could not install update: }" "$err"
    check "replay: the widget keeps running" kill -0 "$widget"
  else
    fail "replay: the Update button is on screen (state: $(state))"
  fi
  stop_widget
  check "replay: the installed bundle is byte-for-byte unchanged" test "$(tree "$installed")" = "$before"
  check "replay: nothing is left beside the bundle ($(leftovers))" test -z "$(leftovers)"
else
  fail "replay: the installed widget opens its window (see $log)"
fi

# --- 3c. Quit from the tray while a slow download runs. The download's thread keeps
# reporting after the loop has ended; nothing of it may reach the ended application (the
# sanitizer build reports any use of freed memory), and the bundle is left as it was.
offer good
start_server 60 0.5
e2e_start_tray_watcher || fail "quit during download: a tray watcher runs on the bus"
run quit-download
before=$(tree "$installed")
if start_widget "$launcher" "$log"; then
  wait_until 20 panel_shows "Update 1.2.0 available"
  if click_update; then
    downloading_pieces() { [[ $(statuses) =~ downloading:[1-9] ]]; }
    wait_until 20 downloading_pieces
    check "quit during download: pieces are arriving ($(statuses))" downloading_pieces
    e2e_tray_wait 10
    e2e_tray_click Quit
    wait_for_exit 20
    status=$?
    check "quit during download: the widget ends with status 0, got $status" test "$status" = 0
    check "quit during download: it ended before the download did ($(statuses))" \
      bash -c '[[ $1 != *installing* ]]' _ "$(statuses)"
    check "quit during download: no sanitizer report ($(grep -m1 -hE 'Sanitizer|runtime error' "$err" "$log"))" \
      bash -c '! grep -qE "Sanitizer|runtime error" "$1" "$2"' _ "$err" "$log"
  else
    fail "quit during download: the Update button is on screen (state: $(state))"
  fi
  stop_widget
  check "quit during download: the installed bundle is byte-for-byte unchanged" test "$(tree "$installed")" = "$before"
  check "quit during download: nothing is left beside the bundle ($(leftovers))" test -z "$(leftovers)"
else
  fail "quit during download: the installed widget opens its window (see $log)"
fi
start_server 8 0.15

# --- 4. The good package: progress, install, relaunch as the new version.
offer good
run install
rm -f "$marker"
if start_widget "$launcher" "$log"; then
  old_pid=$widget
  wait_until 20 panel_shows "Update 1.2.0 available"
  if click_update; then
    wait_for_exit 40
    status=$?
    check "install: the old process ends (status $status)" test "$status" -ne 124
    seq=$(statuses)
    check "install: checking, downloading from 0 with progress, installing, restarting ($seq)" \
      bash -c '[[ $1 =~ ^(available\ )?checking\ downloading:0(\ downloading:[0-9]+){2,}\ installing:100\ restarting$ ]]' \
      _ "$seq"
    check "install: the progress climbs to 100 without going back ($seq)" python3 -c '
import sys
p = [int(w.split(":")[1]) for w in sys.argv[1].split() if w.startswith("downloading:")]
sys.exit(0 if p and p == sorted(p) and p[-1] == 100 and len(set(p)) >= 3 else 1)' "$seq"
    size=$(stat -c %s "$package")
    check "install: the host logs the full download of $size bytes" \
      grep -q "updater download progress remote=1.2.0 progress=100 downloaded=$size total=$size" "$log"
    check "install: the host logs the install and the relaunch" \
      bash -c 'grep -q "updater download finished; installing" "$1" && grep -q "updater install complete; restarting" "$1"' _ "$log"
    check "install: the bundle's executable is the new one" \
      bash -c 'tar -xzOf "$1" "$2/Contents/MacOS/velmora_widget" | cmp -s - "$3"' _ "$package" \
      "$bundle_name" "$installed_exe"
    mkdir -p "$tmp/expected" && tar -C "$tmp/expected" -xzf "$package"
    check "install: the bundle holds exactly the package's files" \
      test "$(tree "$installed" | sed 's/^\([a-z]*\) [0-7]* /\1 /')" = \
      "$(tree "$tmp/expected/$bundle_name" | sed 's/^\([a-z]*\) [0-7]* /\1 /')"
    check "install: the new version started (marker: $(cat "$marker" 2>/dev/null))" \
      grep -qF "exe=$installed_exe" "$marker"
    check "install: it started in place of the old process" grep -q "^started pid=$old_pid " "$marker"
    check "install: it found the application id free, so it is the one instance ($(grep id-owned "$marker"))" \
      grep -qx "id-owned=(false,)" "$marker"
    check "install: nothing is left beside the bundle ($(leftovers))" test -z "$(leftovers)"
    check "install: no update step failed ($(grep -m1 'updater .*failed' "$err"))" \
      bash -c '! grep -q "updater .*failed" "$1"' _ "$err"
  else
    fail "install: the Update button is on screen (state: $(state))"
  fi
  stop_widget
else
  fail "install: the installed widget opens its window (see $log)"
fi
finish
