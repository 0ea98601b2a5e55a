#!/usr/bin/env bash
# The user install and uninstall in a temporary HOME, with the real program under a virtual
# display and a session bus:
#   - an install over the older layout (program inside the data folder) moves the program out
#     and keeps a stored event, which the widget started from its menu entry still shows;
#   - files land where Linux programs keep them, and nothing else appears under HOME;
#   - the started window's class is the entry's StartupWMClass, and the tray shows the
#     symbolic icon from the user's icon theme;
#   - the uninstaller refuses while the widget runs, keeps the data, and with --purge leaves
#     HOME empty;
#   - start at login goes through the widget's own option when it has one;
#   - an install by hand ends an update on trial, and the uninstall removes what the updater
#     keeps beside the program;
#   - a folder given as PREFIX keeps its other files; bad input changes nothing;
#   - building for the install asks for build packages only, never the test tools.
# Usage: tests/e2e/user_install_test.sh [path/to/velmora_widget]   (a build with VELMORA_E2E_HOOKS)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tray_bus.sh"
bin=$(realpath "${1:-${VELMORA_WIDGET_BIN:-$e2e_root/build/test/velmora_widget}}")
e2e_init user-install
[ -x "$bin" ] || { fail "no widget binary at $bin"; finish; }
for tool in gio desktop-file-validate identify gdk-pixbuf-pixdata dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || { fail "missing tool $tool"; finish; }
done
# The default folders, so that everything the install and the widget write lands under HOME.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
start_session_bus || { fail "a session bus"; finish; }
# The widget's start-up update check goes to a closed local port instead of the internet.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

pkg=$e2e_root/packaging
app_id=app.velmora.velmorawidget
bundle_name="Velmora Widget.app"
lib_dir=$HOME/.local/lib/velmora-widget
exe="$lib_dir/$bundle_name/Contents/MacOS/velmora_widget"
data_dir=$HOME/.local/share/velmora-widget
entry=$HOME/.local/share/applications/$app_id.desktop
autostart=$HOME/.config/autostart/$app_id.desktop
sizes=(16 22 24 32 48 64 128 256 512)
event='[{"name":"Moved house","date":"2031-05-04"}]'

files_under_home() { (cd "$HOME" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort); }
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
install_user() { bash "$pkg/install-user.sh" "$@" >>"$out/install.log" 2>&1; }
probe() { grep -q "\[probe\] $1" "$log"; }
# What the updater keeps beside the program while an update is on trial: the previous bundle
# and its record of the update.
previous="$lib_dir/.$bundle_name.previous"
update_state="$lib_dir/.$bundle_name.update-state"
leave_trial() {
  mkdir -p "$previous/Contents/MacOS"
  cp "$bin" "$previous/Contents/MacOS/velmora_widget"
  echo '{"step": "trial"}' >"$update_state"
}

# launch_from_menu LOG: starts the entry as a desktop does and waits for the window; sets
# $widget to the started process (not a child of this shell).
launch_from_menu() {
  log=$1
  widget=
  wid=
  gio launch "$entry" >"$log" 2>&1
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --name '^Velmora Widget$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] && widget=$(xdotool getwindowpid "$wid")
  [ -n "$widget" ]
}
stop_launched() {
  [ -n "$widget" ] || return 0
  kill "$widget" 2>/dev/null
  wait_until 10 bash -c '! kill -0 "$1" 2>/dev/null' _ "$widget"
  widget=
}

# --- 1. The older layout: the program inside the data folder, its own entry, and an event
# stored by the widget itself.
"$pkg/make-bundle.sh" "$bin" "$data_dir" >/dev/null 2>&1
old_exe="$data_dir/$bundle_name/Contents/MacOS/velmora_widget"
mkdir -p "$(dirname "$entry")"
old_entry=$(dirname "$entry")/velmora-widget.desktop
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Velmora Widget' \
  "Exec=\"$old_exe\"" "Icon=$data_dir/$bundle_name/Contents/Resources/icon.png" >"$old_entry"
cat >"$e2e_tmp/store.js" <<JS
(async () => {
  await new Promise((resolve) => setTimeout(resolve, 500));
  localStorage.setItem("customEvents", JSON.stringify($event));
  console.log("[probe] stored");
  await window.velmora.invoke("close_window", {});
})();
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/store.js
log=$out/old-layout.log
if start_widget "$old_exe" "$log"; then
  wait_for_exit 20
  check "the older install's widget stores an event and closes" probe stored
else
  fail "the older install's widget starts (see $log)"
fi
data_before=$(snapshot "$data_dir" | grep -v " ./$bundle_name/")
check "the stored event is in the data folder" test -n "$data_before"

# --- 2. Install over it.
install_user --binary "$bin"
check "install-user succeeds (see $out/install.log)" test $? -eq 0
check "the program is in ~/.local/lib/velmora-widget" cmp -s "$bin" "$exe"
check "the older program is gone from the data folder" test ! -e "$data_dir/$bundle_name"
check "the older menu entry is gone" test ! -e "$old_entry"
check "the data folder is otherwise exactly as it was" \
  test "$(snapshot "$data_dir")" = "$data_before"
check "the menu entry is valid" desktop-file-validate "$entry"
check "the menu entry runs the installed program" grep -qxF "Exec=\"$exe\"" "$entry"
check "the menu entry names the themed icon" grep -qxF "Icon=$app_id" "$entry"
for size in "${sizes[@]}"; do
  png=$HOME/.local/share/icons/hicolor/${size}x$size/apps/$app_id.png
  check "the $size-pixel icon is $size x $size" \
    test "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x$size"
done
for svg in scalable/apps/$app_id.svg symbolic/apps/$app_id-symbolic.svg; do
  # GTK loads icons through gdk-pixbuf, which must recognise the file as SVG.
  check "the icon $svg loads through gdk-pixbuf" \
    gdk-pixbuf-pixdata "$HOME/.local/share/icons/hicolor/$svg" "$e2e_tmp/pixdata"
done
check "the uninstaller is beside the program" test -x "$lib_dir/uninstall-user.sh"

# Start at login is the widget's own option; a version without it gets no entry.
help=$(env -u DISPLAY timeout 20 "$exe" --help 2>/dev/null)
if [[ $help == *--start-at-login* ]]; then
  check "start at login is on, through the widget's option" grep -qF "$exe" "$autostart"
  check "the autostart entry is valid" desktop-file-validate "$autostart"
else
  check "this version has no start-at-login option and gets no autostart entry" test ! -e "$autostart"
fi

expected=$( {
  (cd "$HOME" && find ".local/lib/velmora-widget" ".local/share/icons" ! -type d)
  echo ".local/share/applications/$app_id.desktop"
  [ -e "$autostart" ] && echo ".config/autostart/$app_id.desktop"
  (cd "$HOME" && find ".local/share/velmora-widget" ".cache/velmora-widget" ! -type d)
} | sort)
check "nothing else is under HOME ($(diff <(echo "$expected") <(files_under_home) | grep -c '^[<>]') differences)" \
  test "$(files_under_home)" = "$expected"
installed_files=$(files_under_home | grep -v '^\.local/share/velmora-widget/')
check "the icons are the program's own: the $app_id icons and nothing else" \
  bash -c '! grep "^\.local/share/icons/" <<<"$1" | grep -v "/$2\(-symbolic\)\?\.\(png\|svg\)$"' _ \
  "$installed_files" "$app_id"

# --- 3. Started from its menu entry: the installed program, the entry's window class, the
# theme's symbolic tray icon, and the event stored before the move.
cat >"$e2e_tmp/read.js" <<'JS'
(async () => {
  await new Promise((resolve) => setTimeout(resolve, 500));
  console.log("[probe] events " + localStorage.getItem("customEvents"));
  const shown = document.getElementById("events-container").textContent;
  console.log("[probe] shown " + (shown.includes("Moved house") ? "yes" : "no: " + shown));
})();
JS
export VELMORA_E2E_SCRIPT=$e2e_tmp/read.js
if launch_from_menu "$out/menu-run.log"; then
  pass "the menu entry starts the widget (gio launch)"
  check "the started program is the installed one" \
    test "$(readlink "/proc/$widget/exe")" = "$exe"
  wm_class=$(xprop -id "$wid" WM_CLASS)
  startup_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  check "the window's class ($wm_class) is the entry's StartupWMClass ($startup_class)" \
    test "$wm_class" = "WM_CLASS(STRING) = \"$startup_class\", \"$startup_class\""
  wait_until 10 probe "shown"
  check "the event stored before the move is still there" grep -qF "[probe] events $event" "$log"
  check "and the widget shows it" probe "shown yes"
  wait_until 10 tray_bus_name "$widget" >/dev/null
  icon=$(tray_icon_name "$widget")
  check "the tray shows the theme's symbolic icon (got '$icon')" test "$icon" = "$app_id-symbolic"
  check "GTK loaded every icon it looked for" \
    bash -c '! grep -E "Gtk-(WARNING|CRITICAL)" "$1"' _ "$log"

  # The uninstaller refuses while the widget runs, and changes nothing.
  before=$(files_under_home)
  bash "$lib_dir/uninstall-user.sh" >"$out/uninstall-running.out" 2>&1
  status=$?
  check "uninstalling while the widget runs is refused (status $status)" test "$status" -eq 1
  check "with a reason" grep -q "is running" "$out/uninstall-running.out"
  check "and nothing is removed" test "$(files_under_home)" = "$before"
  stop_launched
else
  fail "the menu entry starts the widget (see $out/menu-run.log)"
fi
unset VELMORA_E2E_SCRIPT

# --- 4. Uninstall: the program, its entries, icons and cache go; the data stays.
data_kept=$(snapshot "$data_dir")
leave_trial
: >"$lib_dir/.$bundle_name.update-lock"
bash "$lib_dir/uninstall-user.sh" >"$out/uninstall.out" 2>&1
check "uninstall succeeds" test $? -eq 0
check "the program is gone" test ! -e "$lib_dir"
check "and so are the previous bundle and the update's record beside it" \
  test ! -e "$previous" -a ! -e "$update_state"
check "the menu entry is gone" test ! -e "$entry"
check "no start-at-login entry is left" test ! -e "$autostart"
check "the icons are gone" bash -c '! find "$1" -name "$2*" 2>/dev/null | grep -q .' _ \
  "$HOME/.local/share/icons" "$app_id"
check "the web view's cache is gone" test ! -e "$HOME/.cache/velmora-widget"
check "only the data is left under HOME ($(files_under_home | grep -v '^\.local/share/velmora-widget/' | head -n1))" \
  test -z "$(files_under_home | grep -v '^\.local/share/velmora-widget/')"
check "the data is kept as it was" test "$(snapshot "$data_dir")" = "$data_kept"
check "the uninstaller says where the data is" grep -qF "kept in $data_dir" "$out/uninstall.out"

# Installed again, the widget still has the event; then --purge leaves nothing at all.
install_user --binary "$bin"
export VELMORA_E2E_SCRIPT=$e2e_tmp/read.js
if launch_from_menu "$out/reinstalled-run.log"; then
  wait_until 10 probe "shown"
  check "after uninstalling and installing again the event is still there" \
    grep -qF "[probe] events $event" "$log"
  # A drag makes the widget remember its place, which --purge must forget too.
  drag_to 600 300
  place_file=${XDG_CONFIG_HOME:-$HOME/.config}/velmora-widget/window-place.json
  wait_until 5 test -s "$place_file"
  check "a drag remembers the widget's place" test -s "$place_file"
  stop_launched
else
  fail "the reinstalled widget starts from its menu entry (see $log)"
fi
unset VELMORA_E2E_SCRIPT
bash "$lib_dir/uninstall-user.sh" --purge >"$out/purge.out" 2>&1
check "uninstall --purge succeeds" test $? -eq 0
check "after --purge nothing at all is left under HOME ($(cd "$HOME" && find . -mindepth 1 | head -n3 | tr '\n' ' '))" \
  test -z "$(find "$HOME" -mindepth 1)"

# --- 5. Start at login through the widget's option, with a stand-in that has it: on at
# install, off at uninstall; --no-start-at-login leaves it off. The option is looked for
# without a display, so a version without options cannot open its window.
calls=$e2e_tmp/stand-in-calls
cat >"$e2e_tmp/with-option" <<SH
#!/bin/sh
entry="\${XDG_CONFIG_HOME:-\$HOME/.config}/autostart/$app_id.desktop"
case "\$1" in
  --help) echo "help display=\${DISPLAY:-none}" >>'$calls'
    echo "usage: velmora_widget [--start-at-login=on|off]" ;;
  --start-at-login=on) echo on >>'$calls'; mkdir -p "\$(dirname "\$entry")"
    printf '[Desktop Entry]\nType=Application\nName=Velmora Widget\nExec="%s"\n' "\$0" >"\$entry" ;;
  --start-at-login=off) echo off >>'$calls'; rm -f "\$entry" ;;
  *) echo "started" >>'$calls' ;;
esac
SH
chmod +x "$e2e_tmp/with-option"
: >"$calls"
install_user --binary "$e2e_tmp/with-option"
check "with the option, install turns start at login on ($(tr '\n' ' ' <"$calls"))" \
  grep -qx on "$calls"
check "the autostart entry runs the installed program" grep -qF "Exec=\"$exe\"" "$autostart"
check "the option is looked for without a display" grep -qx "help display=none" "$calls"
check "the program itself is never started by the install" bash -c '! grep -qx started "$1"' _ "$calls"
bash "$lib_dir/uninstall-user.sh" >/dev/null 2>&1
check "uninstall turns it off through the option" grep -qx off "$calls"
check "and the autostart entry is gone" test ! -e "$autostart"
: >"$calls"
install_user --binary "$e2e_tmp/with-option" --no-start-at-login
check "--no-start-at-login leaves it off" bash -c '! grep -qx on "$1" && [ ! -e "$2" ]' _ "$calls" "$autostart"
# A version without the option: a leftover autostart entry still goes with the uninstall.
install_user --binary "$bin"
mkdir -p "$(dirname "$autostart")" && printf '[Desktop Entry]\nName=Velmora Widget\n' >"$autostart"
bash "$lib_dir/uninstall-user.sh" --purge >/dev/null 2>&1
check "without the option, the uninstall removes a leftover autostart entry" test ! -e "$autostart"
check "and leaves HOME empty" test -z "$(find "$HOME" -mindepth 1)"

# --- 6. PREFIX: the program goes there, and the uninstall takes only what it put there.
apps=$HOME/Apps
mkdir -p "$apps" && echo "mine" >"$apps/notes.txt"
PREFIX=$apps install_user --binary "$bin"
check "PREFIX holds the program" cmp -s "$bin" "$apps/$bundle_name/Contents/MacOS/velmora_widget"
check "the entry runs it from there" \
  grep -qxF "Exec=\"$apps/$bundle_name/Contents/MacOS/velmora_widget\"" "$entry"
bash "$apps/uninstall-user.sh" >/dev/null 2>&1
check "its uninstaller finds the program beside itself" test ! -e "$apps/$bundle_name"
check "and leaves the folder's other files" test "$(ls -A "$apps")" = notes.txt
rm -rf "$apps"

# --- 7. Installing again by hand ends an update on trial: the kept bundle and the record go,
# so that the record cannot roll the new install back.
install_user --binary "$bin"
leave_trial
install_user --binary "$bin"
check "installing again succeeds" test $? -eq 0
check "and removes the previous bundle and the update's record" \
  test ! -e "$previous" -a ! -e "$update_state"

# --- 8. Bad input: a clear error, nothing changed.
before=$(files_under_home)
refused() { # refused WHAT EXPECTED-TEXT command...
  local what=$1 text=$2
  shift 2
  "$@" >"$e2e_tmp/refused.out" 2>&1
  local status=$?
  check "$what: refused (status $status)" test "$status" -ne 0
  check "$what: says why" grep -q -- "$text" "$e2e_tmp/refused.out"
  check "$what: nothing under HOME changed" test "$(files_under_home)" = "$before"
}
refused "an unknown uninstall option" "usage" bash "$lib_dir/uninstall-user.sh" --prune
refused "an install into the data folder" "kept apart" \
  env PREFIX="$data_dir" bash "$pkg/install-user.sh" --binary "$bin"
refused "a binary that is not there" "is not an executable file" \
  bash "$pkg/install-user.sh" --binary "$e2e_tmp/nothing-here"
refused "a relative XDG_DATA_HOME" "absolute" \
  env XDG_DATA_HOME=relative/data bash "$pkg/install-user.sh" --binary "$bin"
bash "$lib_dir/uninstall-user.sh" --purge >/dev/null 2>&1

# --- 9. Building for the install asks apt for build packages only. Stand-ins for the
# package tools report every package missing and record what is asked; the build then fails
# on purpose, which must leave HOME untouched.
shims=$e2e_tmp/shims
mkdir -p "$shims"
printf '#!/bin/sh\nexit 1\n' >"$shims/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$e2e_tmp/apt-calls" >"$shims/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$shims/sudo"
printf '#!/bin/sh\necho "cmake stand-in: no build here" >&2\nexit 1\n' >"$shims/cmake"
chmod +x "$shims"/*
PATH=$shims:$PATH bash "$pkg/install-user.sh" >"$out/build-only.out" 2>&1
status=$?
asked_packages() { grep ' install ' "$e2e_tmp/apt-calls" 2>/dev/null | tr ' ' '\n' | sort -u; }
asked=$(asked_packages)
check "the install asks apt for what building and running need (status $status)" \
  bash -c 'for p in build-essential cmake libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin fonts-noto-color-emoji; do grep -qx "$p" <<<"$1" || exit 1; done' _ "$asked"
check "and for none of the test tools ($(grep -xE 'xvfb|openbox|xdotool|libgtest-dev|clang-format|nodejs|npm|minisign|imagemagick|lintian' <<<"$asked" | tr '\n' ' '))" \
  bash -c '! grep -qxE "xvfb|openbox|xdotool|libgtest-dev|libgmock-dev|clang-format|clang|nodejs|npm|minisign|imagemagick|lintian|desktop-file-utils" <<<"$1"' _ "$asked"
check "a failed build stops the install with an error" test "$status" -ne 0
check "and leaves HOME untouched" test -z "$(find "$HOME" -mindepth 1)"
: >"$e2e_tmp/apt-calls"
PATH=$shims:$PATH bash "$e2e_root/scripts/install-deps.sh" >/dev/null 2>&1
check "the full dependency list still has the test tools" \
  bash -c 'grep -qx xvfb <<<"$1" && grep -qx libgtest-dev <<<"$1"' _ "$(asked_packages)"
finish
