#!/usr/bin/env bash
# Release tooling against the real tools: makes a bundle from a stand-in executable, signs a
# release with throwaway minisign keys made here, and checks the package, its signature and
# latest.json the way the widget and its server will read them; then installs for a user
# whose home is a temporary directory.
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pkg="$repo_root/packaging"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() { # description, command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
  fi
}
# A tool missing here fails the run; it is never a reason to pass.
for tool in minisign python3 tar desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "FAIL: missing tool $tool" >&2; exit 1; }
done
json() { # file, python expression over `m` that must hold
  python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}

# Stand-ins for the built program: each answers --version as the widget does, with the version
# it is made for, and otherwise says what it is. The first one, 1.2.0, and a bundle around it.
stand_in() { # stand_in FILE VERSION
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<SH
#!/bin/sh
if [ "\$1" = --version ]; then echo "Velmora Widget $2"; else echo "stand-in widget"; fi
SH
  chmod +x "$1"
}
bundle_around() { # bundle_around FILE: makes a bundle around the executable, in FILE's folder
  "$pkg/make-bundle.sh" "$1" "$(dirname "$1")/bundle" 2>>"$work/bundle.err"
}
versioned_bundle() { # versioned_bundle VERSION: a bundle whose stand-in reports VERSION
  stand_in "$work/v$1/velmora_widget" "$1"
  bundle_around "$work/v$1/velmora_widget"
}
stand_in "$work/velmora_widget" 1.2.0
"$pkg/make-bundle.sh" "$work/velmora_widget" "$work/bundles" >/dev/null 2>"$work/bundle.err"
bundle="$work/bundles/Velmora Widget.app"
check "make-bundle puts the executable in Contents/MacOS" \
  cmp -s "$work/velmora_widget" "$bundle/Contents/MacOS/velmora_widget"
check "make-bundle makes the executable executable" test -x "$bundle/Contents/MacOS/velmora_widget"
check "make-bundle carries the icon" cmp -s "$repo_root/host/icons/icon.png" "$bundle/Contents/Resources/icon.png"
check "make-bundle leaves nothing else in its output directory" \
  test "$(ls -A "$work/bundles")" = "Velmora Widget.app"

# Throwaway keys: one without a password, one with.
minisign -G -W -p "$work/plain.pub" -s "$work/plain.key" >/dev/null 2>&1
printf 'hunter2\nhunter2\n' | minisign -G -p "$work/locked.pub" -s "$work/locked.key" >/dev/null 2>&1
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null 2>&1

out="$work/out"
name="velmora-widget_1.2.0_linux-x86_64.app.tar.gz"
"$pkg/release.sh" "$bundle" --version 1.2.0 --key "$work/plain.key" --notes 'Fixes "quotes" & ünïcode' \
  --url-base https://example.test/widget/ --out "$out" --platform linux-x86_64-app \
  >"$work/release.out" 2>"$work/release.err"
check "release.sh succeeds with a passwordless key" test $? -eq 0
check "the package has its file name" test -f "$out/$name"
check "minisign verifies the package with the public key" \
  minisign -V -q -p "$work/plain.pub" -m "$out/$name"
check "the package does not verify with another key" \
  bash -c '! minisign -V -q -p "$1" -m "$2" 2>/dev/null' _ "$work/other.pub" "$out/$name"

tops=$(tar -tzf "$out/$name" | cut -d/ -f1 | sort -u)
check "the tar has exactly one top-level directory, the bundle" test "$tops" = "Velmora Widget.app"
check "the tar holds the executable" \
  bash -c 'tar -xzOf "$1" "Velmora Widget.app/Contents/MacOS/velmora_widget" | cmp -s - "$2"' _ \
  "$out/$name" "$work/velmora_widget"
check "the tar records no maker's account" \
  bash -c '! tar -tvzf "$1" | awk "{print \$2}" | grep -qv "^0/0$"' _ "$out/$name"

m="$out/latest.json"
check "latest.json has the version" json "$m" 'm["version"] == "1.2.0"'
check "latest.json has the notes verbatim" json "$m" 'm["notes"] == "Fixes \"quotes\" & ünïcode"'
check "latest.json pub_date is RFC 3339 UTC" json "$m" \
  '__import__("re").fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", m["pub_date"]) is not None'
check "latest.json has exactly the one platform" json "$m" 'list(m["platforms"]) == ["linux-x86_64-app"]'
check "the platform url is the url base plus the package name" json "$m" \
  'm["platforms"]["linux-x86_64-app"]["url"] == "https://example.test/widget/'"$name"'"'
check "the platform signature is base64 of the .minisig file" json "$m" \
  '__import__("base64").b64decode(m["platforms"]["linux-x86_64-app"]["signature"]) == open("'"$out/$name.minisig"'", "rb").read()'
check "the signature's trusted comment names the file and version" \
  bash -c 'minisign -V -Q -p "$1" -m "$2" | grep -q "file:$3	version:1.2.0"' _ "$work/plain.pub" "$out/$name" "$name"

# A key with a password takes it on standard input; several platform keys share one package.
out2="$work/out2"
bundle_beta=$(versioned_bundle 2.0.0-beta.1)
echo hunter2 | "$pkg/release.sh" "$bundle_beta" --version v2.0.0-beta.1 --key "$work/locked.key" \
  --url-base https://example.test/w --out "$out2" --platform linux-x86_64-app \
  --platform linux-x86_64 >/dev/null 2>&1
check "release.sh signs with a password-protected key" test $? -eq 0
name2="velmora-widget_2.0.0-beta.1_linux-x86_64.app.tar.gz"
check "a leading v is dropped from the version" json "$out2/latest.json" 'm["version"] == "2.0.0-beta.1"'
check "the password-protected key's signature verifies" \
  minisign -V -q -p "$work/locked.pub" -m "$out2/$name2"
check "every platform key gets the same entry" json "$out2/latest.json" \
  'sorted(m["platforms"]) == ["linux-x86_64", "linux-x86_64-app"] and m["platforms"]["linux-x86_64"] == m["platforms"]["linux-x86_64-app"]'
check "the notes default to the product and version" json "$out2/latest.json" \
  'm["notes"] == "Velmora Widget 2.0.0-beta.1"'
check "the trusted comment binds the version as the manifest offers it, without the v" \
  bash -c 'minisign -V -Q -p "$1" -m "$2" | grep -qx "timestamp:[0-9]*	file:$3	version:2.0.0-beta.1"' \
  _ "$work/locked.pub" "$out2/$name2" "$name2"

# Without --platform the key comes from this machine.
out3="$work/out3"
bundle121=$(versioned_bundle 1.2.1)
"$pkg/release.sh" "$bundle121" --version 1.2.1 --key "$work/plain.key" --out "$out3" >/dev/null 2>&1
expected_key="$(uname -s | tr A-Z a-z)-$(uname -m)-app"
check "the default platform key comes from uname" json "$out3/latest.json" \
  'list(m["platforms"]) == ["'"$expected_key"'"]'
check "the default url base is the product's download server" json "$out3/latest.json" \
  'm["platforms"]["'"$expected_key"'"]["url"].startswith("https://updates.velmora.app/widget/velmora-widget_1.2.1_")'

# Without --version the version is the one the executable reports, whole.
out4="$work/out4"
"$pkg/release.sh" "$(versioned_bundle 1.3.0-rc.2)" --key "$work/plain.key" --out "$out4" \
  --platform linux-x86_64-app >/dev/null 2>"$work/release4.err"
status=$?
check "release.sh without --version succeeds ($(head -n1 "$work/release4.err"))" test $status -eq 0
name4="velmora-widget_1.3.0-rc.2_linux-x86_64.app.tar.gz"
check "the package is named after the reported version" test -f "$out4/$name4"
check "latest.json offers the reported version" json "$out4/latest.json" \
  'm["version"] == "1.3.0-rc.2" and m["notes"] == "Velmora Widget 1.3.0-rc.2"'
check "the trusted comment binds the reported version" \
  bash -c 'minisign -V -Q -p "$1" -m "$2" | grep -qx "timestamp:[0-9]*	file:$3	version:1.3.0-rc.2"' \
  _ "$work/plain.pub" "$out4/$name4" "$name4"

# The executable is asked without a display (a build without --version would open its
# window) and with nothing on its standard input, which carries the key's password here.
script_bundle() { # script_bundle NAME SCRIPT: a bundle around an executable shell script
  mkdir -p "$work/$1"
  printf '#!/bin/sh\n%s\n' "$2" >"$work/$1/velmora_widget"
  chmod +x "$work/$1/velmora_widget"
  bundle_around "$work/$1/velmora_widget"
}
bundle_env=$(script_bundle env-sensitive \
  'input=$(cat); echo "Velmora Widget 1.4.0${DISPLAY:+-display}${WAYLAND_DISPLAY:+-wayland}${input:+-input}"')
echo hunter2 | DISPLAY=:99 WAYLAND_DISPLAY=wayland-9 "$pkg/release.sh" "$bundle_env" \
  --version 1.4.0 --key "$work/locked.key" --out "$work/out5" >/dev/null 2>"$work/release5.err"
check "the executable sees no display and no input ($(head -n1 "$work/release5.err"))" \
  json "$work/out5/latest.json" 'm["version"] == "1.4.0"'

# Failures: a clear message, a non-zero status, and an earlier release left as it was.
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(snapshot "$out")
bundle13=$(versioned_bundle 1.3.0)
refused() { # description, expected text in the message, release.sh arguments...
  local what=$1 text=$2
  shift 2
  local status=0
  echo wrong-password | "$pkg/release.sh" "$@" >"$work/refused.out" 2>"$work/refused.err" || status=$?
  check "$what: non-zero exit" test "$status" -ne 0
  check "$what: says why" grep -q -- "$text" "$work/refused.err"
  check "$what: earlier release untouched" test "$(snapshot "$out")" = "$before"
}
refused "wrong password" "signing failed" "$bundle13" --version 1.3.0 --key "$work/locked.key" --out "$out"
refused "missing key" "cannot read the secret key" "$bundle13" --version 1.3.0 --key "$work/nope.key" --out "$out"
refused "not a version" "not a semantic version" "$bundle" --version 1.3 --key "$work/plain.key" --out "$out"
refused "plain http" "must be an https URL" "$bundle13" --version 1.3.0 --key "$work/plain.key" \
  --url-base http://example.test --out "$out"
refused "bad platform key" "is not a key" "$bundle13" --version 1.3.0 --key "$work/plain.key" \
  --platform 'linux x86' --out "$out"
mkdir -p "$work/empty.app"
refused "bundle without the executable" "has no executable" "$work/empty.app" --version 1.3.0 \
  --key "$work/plain.key" --out "$out"
cp -r "$bundle13" "$work/linked-exe.app"
mv "$work/linked-exe.app/Contents/MacOS/velmora_widget" "$work/linked-exe.app/Contents/MacOS/real"
ln -s real "$work/linked-exe.app/Contents/MacOS/velmora_widget"
refused "executable a symbolic link" "has no executable" "$work/linked-exe.app" --version 1.3.0 \
  --key "$work/plain.key" --out "$out"
cp -r "$bundle13" "$work/plain-exe.app"
chmod -x "$work/plain-exe.app/Contents/MacOS/velmora_widget"
refused "executable without its execute bit" "has no executable" "$work/plain-exe.app" \
  --version 1.3.0 --key "$work/plain.key" --out "$out"
mkdir -p "$work/real-contents.app"
cp -r "$bundle13/Contents" "$work/real-contents.app/Real"
ln -s Real "$work/real-contents.app/Contents"
refused "Contents a symbolic link" "has no executable" "$work/real-contents.app" --version 1.3.0 \
  --key "$work/plain.key" --out "$out"
ln -s "$bundle13" "$work/linked.app"
refused "the bundle a symbolic link" "is not a directory" "$work/linked.app" --version 1.3.0 \
  --key "$work/plain.key" --out "$out"
cp -r "$bundle13" "$work/escaping.app"
ln -s /etc/passwd "$work/escaping.app/Contents/Resources/passwd"
refused "link leaving the bundle" "points outside the bundle" "$work/escaping.app" --version 1.3.0 \
  --key "$work/plain.key" --out "$out"
refused "key inside the repository" "inside the repository" "$bundle13" --version 1.3.0 \
  --key "$repo_root/packaging/release.sh" --out "$out"
refused "no key given" "--key is required" "$bundle13" --version 1.3.0 --out "$out"

# A bundle whose executable does not report the version released, before the key is used.
refused "a bundle of another version" "printed 'Velmora Widget 1.2.0', not version 1.3.0" \
  "$bundle" --version 1.3.0 --key "$work/locked.key" --out "$out"
"$pkg/release.sh" "$bundle" --version 1.3.0 --key "$work/plain.key" --out "$work/never" >/dev/null 2>&1
check "a bundle of another version does not even get its output folder made" test ! -e "$work/never"
while IFS='|' read -r what script args text; do
  refused "an executable that $what" "$text" "$(script_bundle "$what" "$script")" $args \
    --key "$work/plain.key" --out "$out"
done <<'CASES'
reports a pre-release of the version|echo "Velmora Widget 1.3.0-rc.1"|--version 1.3.0|'Velmora Widget 1.3.0-rc.1', not version 1.3.0
reports a version ending in it|echo "Velmora Widget 11.3.0"|--version 1.3.0|'Velmora Widget 11.3.0', not version 1.3.0
fails|echo "cannot open display" >&2; exit 1|--version 1.3.0|status 1 (it said 'cannot open display')
prints nothing|exit 0|--version 1.3.0|printed nothing
reports no version|echo "Velmora Widget"|--version 1.3.0|printed 'Velmora Widget', not version 1.3.0
reports no version when none is given|echo "Velmora Widget"||does not end in a semantic version
CASES
# One that never answers, even to SIGTERM, is given up on.
started=$SECONDS
refused "an executable that never answers" "did not answer --version within 20 seconds" \
  "$(script_bundle hangs 'trap "" TERM; sleep 60')" --key "$work/plain.key" --out "$out"
check "and it is given up on within half a minute" test $((SECONDS - started)) -lt 30
# Ones this machine cannot execute: its own /bin/true marked as built for a processor nothing
# here runs (the VAX, in the ELF header's machine field), and a macOS (Mach-O) header.
mkdir -p "$work/vax" "$work/macos"
cp /bin/true "$work/vax/velmora_widget"
printf '\x4b\x00' | dd of="$work/vax/velmora_widget" bs=1 seek=18 conv=notrunc status=none
{ printf '\xcf\xfa\xed\xfe\x0c\x00\x00\x01'; head -c 64 /dev/zero; } >"$work/macos/velmora_widget"
chmod +x "$work/macos/velmora_widget"
for what in vax macos; do
  refused "an executable for $what" "run release.sh on the platform the bundle is for" \
    "$(bundle_around "$work/$what/velmora_widget")" --key "$work/plain.key" --out "$out"
done
check "no staging directory is left behind" test -z "$(find "$out" -name '.velmora-*')"

# Installing for a user: a bundle where programs go and a desktop entry, twice with the same
# result, into a home whose path has a space.
home="$work/home dir"
mkdir -p "$home"
install_user() { HOME="$home" XDG_DATA_HOME="" PREFIX="" "$pkg/install-user.sh" --binary "$work/velmora_widget" >/dev/null 2>&1; }
install_user
check "install-user succeeds" test $? -eq 0
installed="$home/.local/lib/velmora-widget/Velmora Widget.app/Contents/MacOS/velmora_widget"
entry="$home/.local/share/applications/app.velmora.velmorawidget.desktop"
check "install-user installs the bundle" cmp -s "$installed" "$work/velmora_widget"
check "the desktop entry runs the bundle's executable" \
  grep -qxF "Exec=\"$installed\"" "$entry"
check "the desktop entry names the icon installed in the user's icon theme" \
  bash -c 'grep -qxF "Icon=app.velmora.velmorawidget" "$1" && test -f "$2"' _ "$entry" \
  "$home/.local/share/icons/hicolor/48x48/apps/app.velmora.velmorawidget.png"
check "the desktop entry is valid" desktop-file-validate "$entry"
first_entry=$(cat "$entry")
# An update on trial: the updater keeps the previous bundle beside the new one, with its
# record of the update. An install by hand ends the trial.
lib="$home/.local/lib/velmora-widget"
leave_trial() {
  mkdir -p "$lib/.Velmora Widget.app.previous/Contents/MacOS"
  cp "$work/velmora_widget" "$lib/.Velmora Widget.app.previous/Contents/MacOS/velmora_widget"
  echo '{"step": "trial"}' >"$lib/.Velmora Widget.app.update-state"
}
leave_trial
install_user
check "install-user runs again" test $? -eq 0
check "and removes the previous bundle and the record of an update on trial" \
  test ! -e "$lib/.Velmora Widget.app.previous" -a ! -e "$lib/.Velmora Widget.app.update-state"
check "a second install gives the same desktop entry" test "$(cat "$entry")" = "$first_entry"
check "a second install leaves one bundle and its uninstaller, nothing else" \
  test "$(ls -A "$home/.local/lib/velmora-widget" | tr '\n' ' ')" = "Velmora Widget.app uninstall-user.sh "
check "and nothing in the data folder" test ! -e "$home/.local/share/velmora-widget"
check "a second install leaves one desktop entry" \
  test "$(ls -A "$home/.local/share/applications" | grep -c velmora)" = 1
check "the installed executable still runs" \
  test "$("$installed")" = "stand-in widget"

# The uninstaller takes the updater's files too (a trial, its lock, a download folder), and
# with them the program's folder.
leave_trial
: >"$lib/.Velmora Widget.app.update-lock"
mkdir -p "$lib/.velmora-update-x1"
HOME="$home" XDG_DATA_HOME="" XDG_CONFIG_HOME="" XDG_CACHE_HOME="" XDG_RUNTIME_DIR="" PREFIX="" \
  "$lib/uninstall-user.sh" >/dev/null 2>"$work/uninstall.err"
status=$?
check "uninstall-user succeeds ($(head -n1 "$work/uninstall.err"))" test $status -eq 0
check "and leaves no program folder ($(ls -A "$lib" 2>/dev/null | tr '\n' ' '))" test ! -e "$lib"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
