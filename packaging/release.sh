#!/usr/bin/env bash
# Publishes a built bundle as an update: the package (a gzip tar whose one top-level directory
# is the bundle), its minisign signature, and latest.json for the download server.
#
#   packaging/release.sh BUNDLE_DIR --key SECRET_KEY_FILE [--version V] [--notes TEXT]
#                        [--url-base URL] [--out DIR] [--platform KEY ...]
#
# The version released is the one the bundle's executable reports for `--version` (run here
# without a display), so it is written in one place: the build. --version, when given, must
# be that same version; a bundle reporting another one, or none, is refused. The executable
# must therefore run on this machine: release a bundle on the platform it is built for.
#
# The secret key stays wherever the maker keeps it; it is refused when it lies inside this
# repository. A key made with `minisign -G -W` signs without a question; otherwise minisign
# asks for its password on this script's standard input.
#
# Files are written to DIR (default: the current directory) only after everything has
# succeeded, so a wrong password or a bad bundle leaves an earlier release there untouched.
set -euo pipefail

prog=release.sh
die() {
  echo "$prog: $*" >&2
  exit 1
}
usage() {
  sed -n '5,6p' "${BASH_SOURCE[0]}" | sed 's/^# *//' >&2
  exit 2
}

bundle=""
version=""
key=""
notes=""
notes_set=0
url_base="https://updates.velmora.app/widget"
out_dir="."
platforms=()

while [ $# -gt 0 ]; do
  case $1 in
    --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --notes) [ $# -ge 2 ] || usage; notes=$2; notes_set=1; shift 2 ;;
    --url-base) [ $# -ge 2 ] || usage; url_base=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out_dir=$2; shift 2 ;;
    --platform) [ $# -ge 2 ] || usage; platforms+=("$2"); shift 2 ;;
    -h | --help) usage ;;
    --*) die "unknown option $1" ;;
    *)
      [ -z "$bundle" ] || die "only one bundle directory may be given"
      bundle=$1
      shift
      ;;
  esac
done

[ -n "$bundle" ] || usage
[ -n "$key" ] || die "--key is required"
command -v minisign >/dev/null || die "minisign is not installed"
command -v python3 >/dev/null || die "python3 is needed to write latest.json"
if command -v timeout >/dev/null; then
  timeout=timeout
elif command -v gtimeout >/dev/null; then
  timeout=gtimeout
else
  die "timeout (GNU coreutils) is needed to run the bundle's executable; on macOS: brew install coreutils"
fi

# A semantic version, as the widget compares them; a leading "v" is left out of file names.
version=${version#v}
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[ -z "$version" ] || [[ $version =~ $semver ]] ||
  die "--version $version is not a semantic version such as 1.2.0"
[ ${#url_base} -gt 0 ] && [[ $url_base == https://* ]] ||
  die "--url-base must be an https URL (the widget downloads over https only)"
url_base=${url_base%/}

# Platform keys as the widget looks them up: os-arch-bundletype (or os-arch).
if [ ${#platforms[@]} -eq 0 ]; then
  case $(uname -s) in
    Linux) os=linux ;;
    Darwin) os=darwin ;;
    *) die "unknown operating system $(uname -s); name the platform with --platform" ;;
  esac
  case $(uname -m) in
    x86_64 | amd64) arch=x86_64 ;;
    aarch64 | arm64) arch=aarch64 ;;
    *) die "unknown processor $(uname -m); name the platform with --platform" ;;
  esac
  platforms=("$os-$arch-app")
fi
for p in "${platforms[@]}"; do
  [[ $p =~ ^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$ ]] ||
    die "--platform $p is not a key such as linux-x86_64-app"
done

# The bundle must be one the widget can install: a directory (the package's one top-level
# entry) holding its executable where the updater expects it, a regular executable file
# reached through no link, and nothing the package extractor refuses (links leaving the
# bundle, special files).
bundle=${bundle%/}
[ -d "$bundle" ] && [ ! -L "$bundle" ] || die "$bundle is not a directory"
exe=$bundle/Contents/MacOS/velmora_widget
[ -d "$bundle/Contents" ] && [ ! -L "$bundle/Contents" ] && [ -d "$bundle/Contents/MacOS" ] &&
  [ ! -L "$bundle/Contents/MacOS" ] && [ -f "$exe" ] && [ ! -L "$exe" ] && [ -x "$exe" ] ||
  die "$bundle has no executable Contents/MacOS/velmora_widget (a regular file, not a link)"
bundle_parent=$(cd "$(dirname "$bundle")" && pwd)
bundle_name=$(basename "$bundle")
special=$(find "$bundle" ! -type f ! -type d ! -type l -print -quit)
[ -z "$special" ] || die "$special is neither a file, a directory nor a link"
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case $target in
    /* | .. | ../* | */.. | */../*) die "the link $link points outside the bundle ($target)" ;;
  esac
done < <(find "$bundle" -type l -print0)

# The version the executable reports: one line, "Velmora Widget 1.2.0", and status 0. It
# runs without a display, so a build that does not know --version cannot open its window and
# stay open, and with nothing on its standard input, which may be carrying the key's
# password. Its output goes to files rather than a pipe, which a process it leaves behind
# could hold open. bash's exec starts it, not timeout itself: timeout hands a file the system
# cannot execute (one built for another processor) to /bin/sh as a script, whose syntax
# errors say nothing useful, while bash says "cannot execute binary file" (status 126).
seconds=20
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$timeout" -k 5 "$seconds" \
  bash -c 'exec "$1" --version' velmora_widget "$exe" \
  </dev/null >"$probe/out" 2>"$probe/err" || status=$?
said=""
read -r said <"$probe/out" || true
said=${said%$'\r'}
reported=${said##*[[:space:]]}
said=${said:0:200}
complaint=""
read -r complaint <"$probe/err" || true
complaint=${complaint##*"$exe": }
complaint=${complaint:0:200}
rm -rf "$probe"
trap - EXIT
case $status in
  0) ;;
  124 | 137) die "$exe did not answer --version within $seconds seconds" ;;
  126 | 127)
    die "$exe could not be run here${complaint:+ ($complaint)}; a bundle built for another" \
      "processor or system is checked where it runs: run release.sh on the platform the bundle is for"
    ;;
  *)
    die "$exe --version exited with status $status${said:+, printing '$said'}${complaint:+ (it said '$complaint')}"
    ;;
esac
[ -n "$said" ] ||
  die "$exe --version printed nothing; the widget prints its name and version, such as 'Velmora Widget 1.2.0'"
if [ -z "$version" ]; then
  [[ $reported =~ $semver ]] ||
    die "$exe --version printed '$said', which does not end in a semantic version such as 1.2.0"
  version=$reported
elif [ "$reported" != "$version" ]; then
  die "$exe --version printed '$said', not version $version: build $version," \
    "or leave out --version to release the version the bundle reports"
fi

[ -f "$key" ] && [ -r "$key" ] || die "cannot read the secret key $key"
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
key_abs=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
case $key_abs in
  "$repo_root"/*) die "the secret key $key lies inside the repository; keep it outside" ;;
esac

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
staging=$(mktemp -d "$out_dir/.velmora-release.XXXXXX")
trap 'rm -rf "$staging"' EXIT

first=${platforms[0]}
package_name="velmora-widget_${version}_${first%-app}.app.tar.gz"
package="$staging/$package_name"

# Owner and order fixed, so the package holds nothing of the maker's account.
tar -C "$bundle_parent" --owner=0 --group=0 --numeric-owner --sort=name \
  -czf "$package" -- "$bundle_name"

[ $notes_set -eq 1 ] || notes="Velmora Widget $version"
timestamp=$(date -u +%s)
pub_date=$(date -u -d "@$timestamp" +%Y-%m-%dT%H:%M:%SZ 2>/dev/null ||
  date -u -r "$timestamp" +%Y-%m-%dT%H:%M:%SZ)
# The version in the trusted comment, which the signature covers, binds the package to it:
# the widget installs it only when it is offered as this version, so an old package cannot
# be passed off as a newer one.
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "timestamp:$timestamp	file:$package_name	version:$version" >&2 ||
  die "signing failed (wrong password, or not the secret half of a minisign key pair?)"

python3 - "$version" "$notes" "$pub_date" "$url_base/$package_name" "$package.minisig" \
  "$staging/latest.json" "${platforms[@]}" <<'PY'
import base64, json, sys
version, notes, pub_date, url, sig_path, out_path, *platforms = sys.argv[1:]
with open(sig_path, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {key: {"url": url, "signature": signature} for key in platforms},
}
with open(out_path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY

mv -f "$package" "$out_dir/$package_name"
mv -f "$package.minisig" "$out_dir/$package_name.minisig"
mv -f "$staging/latest.json" "$out_dir/latest.json"
echo "$out_dir/$package_name"
echo "$out_dir/$package_name.minisig"
echo "$out_dir/latest.json"
