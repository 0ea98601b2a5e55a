#!/usr/bin/env bash
# The self-update from end to end: the real program, built for a download server on loopback
# and installed as a bundle in a temporary directory, against a real HTTPS server, packages
# signed with minisign keys made here, and clicks made with xdotool under a virtual display.
# Two real builds of the widget: the installed 1.0.9 and a 1.2.0 built from the same source.
#   - nothing offered (204): no panel, nothing cached;
#   - 1.2.0 offered: the start-up check shows the panel and the window grows by 46;
#   - a package signed with another key: the panel names the key mismatch and the installed
#     bundle is byte-for-byte unchanged;
#   - an older release, validly signed for 1.1.0, offered as 1.2.0 (a replay): refused by the
#     version its signature names, the bundle byte-for-byte unchanged;
#   - Quit from the tray while a slow download runs: status 0, no sanitizer report, the bundle
#     byte-for-byte unchanged;
#   - signed packages whose program cannot start here (a library missing, exit status 1,
#     another version): refused before the bundle is touched, with what the program said;
#   - signed packages whose program starts but does not come up (crashes after opening a
#     window, never opens one): put on trial, rolled back, the previous version started again
#     and its panel says why; one widget window at every moment;
#   - after each of those, a quiet check at the next start does not offer that version again;
#   - the real 1.2.0: installed, started under the previous version's watch, proves itself
#     and stays, alone in its folder, holding the widget's name on the session bus;
#   - power lost (SIGKILL) between the swap and the relaunch, and in the middle of the trial:
#     the next start ends with 1.2.0 running and nothing beside the bundle.
# After each install that is over, nothing is left beside the bundle but, after a refusal,
# the small record that declines the version.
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

# --- The widget, built for that server: build_widget DIR LOG [CMAKE-OPTION...].
build_widget() {
  local dir=$1 log=$2
  shift 2
  (
    unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
    eval "$user_env"
    cmake -S "$e2e_root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
      -DVELMORA_E2E_HOOKS=ON -DVELMORA_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DVELMORA_UPDATE_ENDPOINT="$base/latest.json" \
      -DVELMORA_UPDATER_PUBKEY="$(base64 -w0 "$tmp/keys/good.pub")" \
      -DVELMORA_UPDATER_CA_FILE="$tmp/pki/ca.pem" "$@" &&
      cmake --build "$dir" -j2 --target velmora_widget
  ) >"$log" 2>&1
}
echo "building $build_dir for $base (log: $out/build.log)"
if build_widget "$build_dir" "$out/build.log"; then
  pass "the widget builds for the loopback server"
else
  fail "building the widget (see $out/build.log)"
  finish
fi
# The newer version: the same source and configuration, numbered 1.2.0.
new_build_dir=$e2e_root/build/e2e-update-new
echo "building $new_build_dir, version 1.2.0 (log: $out/build-new.log)"
if build_widget "$new_build_dir" "$out/build-new.log" -DVELMORA_VERSION_OVERRIDE=1.2.0; then
  check "the second build reports version 1.2.0" \
    test "$("$new_build_dir/velmora_widget" --version)" = "Velmora Widget 1.2.0"
else
  fail "building version 1.2.0 (see $out/build-new.log)"
  finish
fi

# --- Bundles: the installed one around the built widget, and the packages on offer.
apps=$tmp/apps
installed=$apps/$bundle_name
installed_exe=$installed/Contents/MacOS/velmora_widget
install_old() { # the installed bundle: version 1.0.9, alone in its folder
  rm -rf "$apps" &&
    "$e2e_root/packaging/make-bundle.sh" "$build_dir/velmora_widget" "$apps" >/dev/null 2>"$tmp/bundle.err"
}
install_old
check "make-bundle installs the widget in a temporary directory" test -x "$installed_exe"

# bundle NAME PROGRAM: a bundle in $tmp/bundles/NAME around the executable PROGRAM.
bundle() {
  "$e2e_root/packaging/make-bundle.sh" "$2" "$tmp/bundles/$1" >/dev/null 2>&1
}
# stand_in NAME VERSION BODY: a bundle whose program answers --version with VERSION and
# otherwise runs the shell commands BODY.
stand_in() {
  mkdir -p "$tmp/stand-ins"
  printf '#!/bin/sh\nif [ "$1" = --version ]; then echo "Velmora Widget %s"; exit 0; fi\n%s\n' \
    "$2" "$3" >"$tmp/stand-ins/$1"
  chmod +x "$tmp/stand-ins/$1"
  bundle "$1" "$tmp/stand-ins/$1"
}
bundle new "$new_build_dir/velmora_widget"
stand_in old-1.1.0 1.1.0 'exit 0'
# Opens a window of its own, then crashes before the widget could show.
stand_in crashes 1.2.0 "exec $e2e_python -c 'import gi, os, signal
gi.require_version(\"Gtk\", \"3.0\")
from gi.repository import Gtk, GLib
window = Gtk.Window(title=\"Velmora Widget 1.2.0 (crashing)\")
window.show_all()
GLib.timeout_add(2000, lambda: os.kill(os.getpid(), signal.SIGSEGV))
Gtk.main()'"
stand_in never-up 1.2.0 'exec sleep 600'
# Programs release.sh refuses to publish, as it should; a maker who signs by hand anyway
# gets them refused by the widget: one that needs a library this system does not have, one
# that stops with status 1, one that is another version than the one it is offered as.
mkdir -p "$tmp/bundles/missing-library" &&
  cp -a "$tmp/bundles/new/$bundle_name" "$tmp/bundles/missing-library/" &&
  patchelf --add-needed libvelmora-gone.so.1 "$tmp/bundles/missing-library/$bundle_name/Contents/MacOS/velmora_widget"
check "the missing-library bundle cannot start here" \
  bash -c '! "$1" --version >/dev/null 2>&1' _ "$tmp/bundles/missing-library/$bundle_name/Contents/MacOS/velmora_widget"
mkdir -p "$tmp/stand-ins" && printf '#!/bin/sh\necho "velmora_widget: this system is too old" >&2\nexit 1\n' >"$tmp/stand-ins/exits-1" &&
  chmod +x "$tmp/stand-ins/exits-1" && bundle exits-1 "$tmp/stand-ins/exits-1"
stand_in other-version 1.1.0 'exit 0'

srv=$tmp/srv
release() { # release KEY SUBDIR BUNDLE [VERSION]
  "$e2e_root/packaging/release.sh" "$tmp/bundles/$3/$bundle_name" --version "${4:-1.2.0}" \
    --key "$1" --url-base "$base/$2" --out "$srv/$2" >"$tmp/release-$2.out" 2>"$tmp/release-$2.err"
}
# sign_by_hand SUBDIR BUNDLE: what release.sh does, without its check of the program.
sign_by_hand() {
  local dir=$srv/$1 name=velmora-widget_1.2.0_linux-x86_64.app.tar.gz
  mkdir -p "$dir" &&
    tar -C "$tmp/bundles/$2" --owner=0 --group=0 --numeric-owner --sort=name -czf "$dir/$name" \
      -- "$bundle_name" &&
    minisign -S -s "$tmp/keys/good.key" -m "$dir/$name" -x "$dir/$name.minisig" \
      -t "timestamp:$(date +%s)	file:$name	version:1.2.0" >/dev/null 2>&1 &&
    python3 - "$base/$1/$name" "$dir/$name.minisig" "$dir/latest.json" <<'PY'
import base64, json, sys
url, sig, out = sys.argv[1:]
signature = base64.b64encode(open(sig, "rb").read()).decode("ascii")
json.dump({"version": "1.2.0", "pub_date": "2026-12-01T00:00:00Z",
           "platforms": {"linux-x86_64-app": {"url": url, "signature": signature}}},
          open(out, "w"))
PY
}
release "$tmp/keys/good.key" good new
check "release.sh makes the 1.2.0 package with the good key" test $? -eq 0
release "$tmp/keys/other.key" bad new
check "release.sh makes a package signed with the other key" test $? -eq 0
release "$tmp/keys/good.key" old old-1.1.0 1.1.0
check "release.sh makes a 1.1.0 package with the good key" test $? -eq 0
for b in crashes never-up; do
  release "$tmp/keys/good.key" "$b" "$b"
  check "release.sh makes the $b package" test $? -eq 0
done
release "$tmp/keys/good.key" refused missing-library
check "release.sh refuses to publish a program that cannot start here" \
  grep -q "could not be run here\|exited with status 127" "$tmp/release-refused.err"
for b in missing-library exits-1 other-version; do
  sign_by_hand "$b" "$b"
  check "a $b package signed by hand" test -s "$srv/$b/latest.json"
done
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
      // The host's whole text: the tooltip holds it where the panel shows a shortened one.
      `message=${message.title || message.textContent}`;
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
  # The panel's 46, and one line of the release notes (release.sh's default: the product and
  # the version) with its gap, 4 + 13.
  wait_until 5 height_is 408
  check "available: the window grows by 46 and 17 for the notes to 408, got $(geometry | cut -d' ' -f4)" height_is 408
  wait_until 5 grep -q '\[probe\] cached [0-9]* ' "$err"
  check "available: get_update_status returns the offer with its notes" \
    grep -q '\[probe\] cached [0-9]* {"status":"available","message":"Update 1.2.0 is available.","version":"1.2.0","progress":null,"notes":"Velmora Widget 1.2.0"}' "$err"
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

# Widget windows on the display, and the processes that own them.
widget_windows() { xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null; }
window_count() { widget_windows | wc -l; }
window_pid() { xprop -id "$1" _NET_WM_PID 2>/dev/null | awk '{print $NF}'; }
# The session bus's owner of the widget's name, as a process id ("" when none).
name_owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID app.velmora.velmorawidget 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
record=$apps/.$bundle_name.update-state
record_step() { sed -n 's/.*"step": "\([a-z_]*\)".*/\1/p' "$record" 2>/dev/null; }
# Samples the number of widget windows every 100 ms into FILE until stopped.
count_windows_into() {
  while :; do
    window_count >>"$1"
    sleep 0.1
  done
}
# Starts the installed widget, waits for the offer and clicks Update. False when the offer
# or its button did not show.
start_and_update() {
  start_widget "$launcher" "$log" || return 1
  wait_until 20 panel_shows "Update 1.2.0 available" || return 1
  click_update
}
# A quiet check at the next start does not offer the version that did not run here.
quiet_check_declines() { # quiet_check_declines NAME
  run "$1-next-start"
  if start_widget "$launcher" "$log"; then
    wait_until 20 grep -q "remote=1.2.0 but it was rolled back here" "$log"
    check "$1: at the next start the quiet check does not offer 1.2.0 again" \
      grep -q "updater available current=1.0.9 remote=1.2.0 but it was rolled back here; a quiet check does not offer it again" "$log"
    sleep 1
    check "$1: and no panel offers it ($(state | cut -c1-60))" \
      bash -c '! grep -q "\[probe\] state hidden=false" "$1"' _ "$err"
    stop_widget
  else
    fail "$1: the installed widget opens its window again (see $log)"
  fi
}

# as_before_and_declined NAME: after a failed update the widget is stopped; the bundle is
# byte for byte what it was before ($before), beside it only the record that declines 1.2.0,
# and the next start's quiet check does not offer that version.
as_before_and_declined() {
  stop_widget
  check "$1: the installed bundle is byte-for-byte the previous one" test "$(tree "$installed")" = "$before"
  check "$1: beside the bundle only the record that declines 1.2.0 ($(ls -A "$apps" | tr '\n' ' '))" \
    test "$(ls -A "$apps" | tr '\n' ' ')" = ".$bundle_name.update-state $bundle_name "
  quiet_check_declines "$1"
}

# --- 4. Signed packages whose program cannot start here: refused before anything is
# touched, with what the program said.
for c in missing-library exits-1 other-version; do
  offer "$c"
  install_old
  run "$c"
  before=$(tree "$installed")
  case $c in
    missing-library) error_text="Could not install update: the new version 1.2.0 cannot start on this computer (it stopped with exit status 127): error while loading shared libraries: libvelmora-gone.so.1: cannot open shared object file: No such file or directory; nothing was changed" ;;
    exits-1) error_text="Could not install update: the new version 1.2.0 cannot start on this computer (it stopped with exit status 1): velmora_widget: this system is too old; nothing was changed" ;;
    other-version) error_text='Could not install update: the package was offered as version 1.2.0, but its program says "Velmora Widget 1.1.0"; nothing was changed' ;;
  esac
  if start_and_update; then
    wait_until 30 grep -q '\[probe\] status {"status":"error"' "$err"
    wait_until 3 retry_shown
    check "$c: the panel says what happened (got: $(state | sed 's/.*message=//'))" \
      bash -c '[[ $1 == *"message=$2"* ]]' _ "$(state)" "$error_text"
    check "$c: the widget keeps running" kill -0 "$widget"
    check "$c: one widget window ($(window_count))" test "$(window_count)" = 1
    as_before_and_declined "$c"
  else
    fail "$c: the update is offered and its button clicked (state: $(state))"
    stop_widget
  fi
done

# --- 5. Signed packages whose program starts but never comes up: on trial, rolled back, the
# previous version started again in the same process, its panel saying why.
for c in crashes never-up; do
  offer "$c"
  install_old
  run "$c"
  before=$(tree "$installed")
  case $c in
    crashes) error_text="Could not install update: version 1.2.0 crashed at start (signal 11, Segmentation fault); version 1.0.9 was kept." ;;
    never-up) error_text="Could not install update: version 1.2.0 did not show the widget within 30 seconds; version 1.0.9 was kept." ;;
  esac
  if start_and_update; then
    first_pid=$widget
    : >"$tmp/windows-$c"
    count_windows_into "$tmp/windows-$c" &
    counter=$!
    wait_until 20 grep -q "updater version 1.2.0 started on trial" "$log"
    check "$c: the previous version watches the new one start" \
      grep -q "updater version 1.2.0 started on trial; it has 30 seconds to show the widget" "$log"
    # A few seconds with the failed version's own window for the crashing one.
    wait_until 60 grep -q '\[probe\] status {"status":"error"' "$err"
    wait_until 10 retry_shown
    kill "$counter" 2>/dev/null
    wait "$counter" 2>/dev/null
    check "$c: the panel says which version failed and which was kept (got: $(state | sed 's/.*message=//'))" \
      panel_shows "$error_text"
    failure=${error_text#Could not install update: }
    failure=${failure%; version 1.0.9 was kept.}
    check "$c: the rollback is logged as a failure" \
      grep -qF "updater update to 1.2.0 failed: $failure; putting version 1.0.9 back" "$err"
    check "$c: the previous version runs again in the same process" kill -0 "$first_pid"
    check "$c: it holds the widget's name on the bus ($(name_owner_pid) vs $first_pid)" \
      test "$(name_owner_pid)" = "$first_pid"
    check "$c: never more than one widget window at a time (counts seen: $(sort -u "$tmp/windows-$c" | tr '\n' ' '))" \
      bash -c '! grep -qv "^[01]$" "$1"' _ "$tmp/windows-$c"
    check "$c: one widget window now, and no window of the failed version" \
      bash -c '[ "$(xdotool search --onlyvisible --name "Velmora Widget" | wc -l)" = 1 ]'
    import -window root "$out/rolled-back-$c.png" 2>/dev/null
    as_before_and_declined "$c"
  else
    fail "$c: the update is offered and its button clicked (state: $(state))"
    stop_widget
  fi
done

# new_version_up NAME: 1.2.0 runs from the bundle, alone in its folder, and holds
# the widget's name; sets $new_pid.
new_version_up() {
  new_pid=
  only_bundle() { [ "$(ls -A "$apps")" = "$bundle_name" ]; }
  wait_until 40 only_bundle
  check "$1: nothing is left beside the bundle ($(ls -A "$apps" | tr '\n' ' '))" only_bundle
  check "$1: the installed program is version 1.2.0" \
    test "$("$installed_exe" --version 2>/dev/null)" = "Velmora Widget 1.2.0"
  wait_until 10 bash -c '[ "$(xdotool search --onlyvisible --name "^Velmora Widget$" | wc -l)" = 1 ]'
  check "$1: one widget window ($(window_count))" test "$(window_count)" = 1
  local w
  w=$(widget_windows | head -n1)
  new_pid=$(window_pid "$w")
  check "$1: its window belongs to the installed 1.2.0 ($(readlink "/proc/$new_pid/exe"))" \
    test "$(readlink "/proc/$new_pid/exe")" = "$installed_exe"
  check "$1: which holds the widget's name on the bus" test "$(name_owner_pid)" = "$new_pid"
  check "$1: the new version says it runs and the previous one is gone" \
    grep -q "updater version 1.2.0 runs; the previous version 1.0.9 was removed" "$log"
  updated_shown() { grep -c '\[probe\] state hidden=false .*message=Velmora Widget was updated to version 1.2.0\.$' "$err"; }
  wait_until 5 test "$(updated_shown)" -ge 1
  check "$1: its card says once that it was updated to 1.2.0 (shown $(updated_shown) times)" \
    test "$(updated_shown)" = 1
}
stop_new_version() {
  [ -n "$new_pid" ] && kill "$new_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$new_pid" 2>/dev/null || break; sleep 0.1; done
  stop_widget
}

# --- 6. The real 1.2.0: progress, install, relaunch under the previous version's watch; it
# proves itself and stays.
offer good
install_old
run install
if start_and_update; then
  old_pid=$widget
  : >"$tmp/windows-install"
  count_windows_into "$tmp/windows-install" &
  counter=$!
  # The watcher leaves once the new version has drawn its first view.
  wait_for_exit 60
  status=$?
  sleep 1
  kill "$counter" 2>/dev/null
  wait "$counter" 2>/dev/null
  check "install: never more than one widget window at a time (counts seen: $(sort -u "$tmp/windows-install" | tr '\n' ' '))" \
    bash -c '! grep -qv "^[01]$" "$1"' _ "$tmp/windows-install"
  check "install: the old process ends, its watch over, with status 0 (got $status)" test "$status" = 0
  seq=$(statuses)
  check "install: checking, downloading from 0 with progress, installing, restarting ($seq)" \
    bash -c '[[ $1 =~ ^(available\ )?checking\ downloading:0(\ downloading:[0-9]+){2,}\ installing:100\ restarting ]]' \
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
  new_version_up install
  import -window root "$out/updated.png" 2>/dev/null
  check "install: it is a new process ($new_pid), started by the watcher in place of $old_pid" \
    test -n "$new_pid" -a "$new_pid" != "$old_pid"
  check "install: no update step failed ($(grep -m1 'updater .*failed' "$err"))" \
    bash -c '! grep -q "updater .*failed" "$1"' _ "$err"
  stop_new_version
else
  fail "install: the update is offered and its button clicked (state: $(state))"
  stop_widget
fi

# --- 7. Power lost after the swap, before the relaunch: the old process is killed outright
# while it waits to relaunch. The next start of the installed program (now 1.2.0) hands its
# start to the kept version's watch, and it proves itself.
offer good
install_old
run power-after-swap
if start_and_update; then
  wait_until 40 grep -q "updater install complete; restarting" "$log"
  kill -9 "$widget"
  wait "$widget" 2>/dev/null
  widget=
  check "power after swap: the new version is in place, on trial, the previous one kept" \
    bash -c '[ "$("$1" --version)" = "Velmora Widget 1.2.0" ] && [ -d "$2" ]' _ "$installed_exe" "$apps/.$bundle_name.previous"
  check "power after swap: the record says on trial ($(record_step))" test "$(record_step)" = on_trial
  run power-after-swap-next-start
  "$launcher" >"$log" 2>&1 &
  widget=$!
  new_version_up "power after swap"
  check "power after swap: the start was watched by the kept version" \
    grep -q "updater version 1.2.0 started on trial" "$log"
  stop_new_version
else
  fail "power after swap: the update is offered and its button clicked (state: $(state))"
  stop_widget
fi

# --- 8. Power lost in the middle of the trial: the watcher and the new version are both
# killed outright (a logout, a power cut) once the new version has started. The next start
# counts a second start of 1.2.0, watched again, and it proves itself.
offer good
install_old
run power-during-trial
if start_and_update; then
  wait_until 40 grep -q "updater version 1.2.0 started on trial" "$log"
  pkill -9 -f "^$installed_exe" 2>/dev/null
  pkill -9 -f "^$apps/.$bundle_name.previous/" 2>/dev/null
  wait "$widget" 2>/dev/null
  widget=
  sleep 0.5
  check "power during trial: no widget process is left" \
    bash -c '! pgrep -f "^$1" >/dev/null' _ "$apps"
  check "power during trial: the record still says on trial ($(record_step))" test "$(record_step)" = on_trial
  run power-during-trial-next-start
  "$launcher" >"$log" 2>&1 &
  widget=$!
  new_version_up "power during trial"
  stop_new_version
else
  fail "power during trial: the update is offered and its button clicked (state: $(state))"
  stop_widget
fi
finish
