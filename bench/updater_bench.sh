#!/usr/bin/env bash
# Download, verify and install of an update package from a loopback HTTPS server: the
# updater library (bench/updater_bench.cpp) side by side, in one run, with the shell pipeline
# that does the same work (curl -o, minisign -V, tar xzf, mv). For each package size: wall
# time of each, the updater's resident memory at idle and its peak during the update (the
# growth is what an update costs the desktop), and the pipeline's largest process.
#
#   bench/updater_bench.sh [package-MiB ...] [--runs N] [--legacy]
#                                                        (default: 64 256, 3 runs, prehashed)
# --legacy signs the old way (minisign -l), whose signature covers the package's bytes
# themselves: the updater then maps the package file whole to verify it.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=()
runs=3
sign_flags=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --legacy) sign_flags=(-l); shift ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256)
build=build/updater-bench
mkdir -p "$build"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I host/src/lib bench/updater_bench.cpp \
  host/src/lib/updater/*.cpp -o "$build/updater_bench" \
  $(pkg-config --cflags --libs libcurl libsodium libarchive) -pthread

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
quiet() { "$@" >/dev/null 2>&1; }

# A throwaway CA and a certificate for 127.0.0.1.
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/ext"
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj '/CN=bench CA' -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj '/CN=127.0.0.1' -keyout "$work/server.key" -out "$work/server.csr"
quiet openssl x509 -req -days 1 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/server.pem" -extfile "$work/ext"

quiet minisign -G -W -p "$work/key.pub" -s "$work/key.sec"
base64 -w0 "$work/key.pub" >"$work/pubkey.b64"
mkdir -p "$work/www"

# The server: Python's threading HTTP server behind TLS, serving $work/www.
cat >"$work/server.py" <<'PY'
import http.server, os, ssl, sys
root, cert, key, port_file = sys.argv[1:5]
os.chdir(root)
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
python3 "$work/server.py" "$work/www" "$work/server.pem" "$work/server.key" "$work/port" &
server=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
url="https://127.0.0.1:$port"

fresh_bundle() {
  rm -rf "$work/inst"
  mkdir -p "$work/inst/Velmora Widget.app/Contents/MacOS"
  echo old >"$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget"
}

# The pipeline does what the updater does: fetch the manifest, download, verify, unpack into
# a fresh directory and swap it in for the installed bundle.
cat >"$work/pipeline.sh" <<'SH'
set -euo pipefail
work=$1 url=$2
curl -sS --proto =https --cacert "$work/ca.pem" -o "$work/latest.json" "$url/latest.json"
curl -sS --proto =https --cacert "$work/ca.pem" -o "$work/dl.tar.gz" "$url/package.tar.gz"
curl -sS --proto =https --cacert "$work/ca.pem" -o "$work/dl.tar.gz.minisig" \
  "$url/package.tar.gz.minisig"
minisign -Vq -p "$work/key.pub" -m "$work/dl.tar.gz"
mkdir "$work/extract"
tar xzf "$work/dl.tar.gz" -C "$work/extract" --strip-components=1
mv "$work/inst/Velmora Widget.app" "$work/backup"
mv "$work/extract" "$work/inst/Velmora Widget.app"
rm -rf "$work/backup" "$work/dl.tar.gz" "$work/dl.tar.gz.minisig"
SH

measure() {  # prints "<wall ms> <peak RSS KiB>"; the command's output goes to $work/out
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(tail -n1 "$work/rss")"
}

# The package: a bundle whose executable is random bytes, so gzip cannot shrink it, signed
# the way packaging/release.sh signs (minisign's default, prehashed) unless --legacy.
make_package() { # make_package MiB
  rm -rf "$work/src" "$work/www/package.tar.gz"*
  mkdir -p "$work/src/Velmora Widget.app/Contents/MacOS"
  head -c "$(($1 * 1024 * 1024))" /dev/urandom \
    >"$work/src/Velmora Widget.app/Contents/MacOS/velmora_widget"
  chmod +x "$work/src/Velmora Widget.app/Contents/MacOS/velmora_widget"
  tar czf "$work/www/package.tar.gz" -C "$work/src" "Velmora Widget.app"
  rm -rf "$work/src"
  quiet minisign -S "${sign_flags[@]}" -s "$work/key.sec" -m "$work/www/package.tar.gz"
  printf '{"version":"1.2.0","url":"%s/package.tar.gz","signature":"%s"}' \
    "$url" "$(base64 -w0 "$work/www/package.tar.gz.minisig")" >"$work/www/latest.json"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for size_mib in "${sizes[@]}"; do
  make_package "$size_mib"
  package_bytes=$(stat -c %s "$work/www/package.tar.gz")
  echo "== package: $size_mib MiB of content, $package_bytes bytes, $([ ${#sign_flags[@]} -gt 0 ] && echo legacy || echo prehashed) signature;" \
    "$runs runs, each side by side"
  printf '%-4s %12s %12s %12s %12s %12s\n' run "pipeline ms" "updater ms" "pipe KiB" \
    "idle KiB" "peak KiB"
  : >"$work/results"
  for run in $(seq "$runs"); do
    fresh_bundle
    read -r p_ms p_kib < <(measure bash "$work/pipeline.sh" "$work" "$url")
    cmp -s "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget" \
      <(tar xzOf "$work/www/package.tar.gz") || { echo "pipeline install differs"; exit 1; }
    fresh_bundle
    read -r u_ms _ < <(measure "$build/updater_bench" "$url/latest.json" "$work/pubkey.b64" \
      "$work/ca.pem" "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget")
    read -r idle peak _ < <(sed -n 's/^figures //p' "$work/out")
    cmp -s "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget" \
      <(tar xzOf "$work/www/package.tar.gz") || { echo "updater install differs"; exit 1; }
    printf '%-4s %12s %12s %12s %12s %12s\n' "$run" "$p_ms" "$u_ms" "$p_kib" "$idle" "$peak"
    echo "$p_ms $u_ms $p_kib $idle $peak" >>"$work/results"
  done
  mp=$(cut -d' ' -f1 "$work/results" | median)
  mu=$(cut -d' ' -f2 "$work/results" | median)
  mk=$(cut -d' ' -f3 "$work/results" | median)
  mi=$(cut -d' ' -f4 "$work/results" | median)
  mx=$(cut -d' ' -f5 "$work/results" | median)
  mg=$(awk '{ print $5 - $4 }' "$work/results" | median)
  awk -v mp="$mp" -v mu="$mu" -v mk="$mk" -v mi="$mi" -v mx="$mx" -v mg="$mg" -v size="$size_mib" 'BEGIN {
    printf "%d MiB median wall: pipeline %d ms, updater %d ms (ratio %.2f; aim <= 1.20)\n",
      size, mp, mu, mu / mp
    printf "%d MiB updater RSS: idle %.1f MiB, peak %.1f MiB, growth %.1f MiB (aim <= 24)\n",
      size, mi / 1024, mx / 1024, mg / 1024
    printf "%d MiB pipeline peak RSS (largest process): %.1f MiB\n", size, mk / 1024
  }'
done
