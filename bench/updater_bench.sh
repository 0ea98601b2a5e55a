#!/usr/bin/env bash
# Download, verify and install of an update package (64 MiB by default) from a loopback
# HTTPS server: the updater library (bench/updater_bench.cpp) side by side, in one run,
# with the shell pipeline that does the same work (curl -o, minisign -V, tar xzf, mv).
# Prints wall time and peak resident memory of each, per run and as medians.
#
#   bench/updater_bench.sh [package-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-64}
runs=${2:-3}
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

# The package: a bundle whose executable is random bytes, so gzip cannot shrink it.
mkdir -p "$work/src/Velmora Widget.app/Contents/MacOS" "$work/www"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom \
  >"$work/src/Velmora Widget.app/Contents/MacOS/velmora_widget"
tar czf "$work/www/package.tar.gz" -C "$work/src" "Velmora Widget.app"
rm -rf "$work/src"
quiet minisign -G -W -p "$work/key.pub" -s "$work/key.sec"
quiet minisign -S -s "$work/key.sec" -m "$work/www/package.tar.gz"
base64 -w0 "$work/key.pub" >"$work/pubkey.b64"
package_bytes=$(stat -c %s "$work/www/package.tar.gz")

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
printf '{"version":"1.2.0","url":"%s/package.tar.gz","signature":"%s"}' \
  "$url" "$(base64 -w0 "$work/www/package.tar.gz.minisig")" >"$work/www/latest.json"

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

measure() {  # prints "<wall ms> <peak RSS KiB>"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(tail -n1 "$work/rss")"
}

echo "package: $package_bytes bytes; $runs runs, each side by side"
printf '%-4s %14s %14s %14s %14s\n' run "pipeline ms" "updater ms" "pipeline KiB" "updater KiB"
results=()
for run in $(seq "$runs"); do
  fresh_bundle
  read -r p_ms p_kib < <(measure bash "$work/pipeline.sh" "$work" "$url")
  cmp -s "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget" \
    <(tar xzOf "$work/www/package.tar.gz") || { echo "pipeline install differs"; exit 1; }
  fresh_bundle
  read -r u_ms u_kib < <(measure "$build/updater_bench" "$url/latest.json" "$work/pubkey.b64" \
    "$work/ca.pem" "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget")
  cmp -s "$work/inst/Velmora Widget.app/Contents/MacOS/velmora_widget" \
    <(tar xzOf "$work/www/package.tar.gz") || { echo "updater install differs"; exit 1; }
  printf '%-4s %14s %14s %14s %14s\n' "$run" "$p_ms" "$u_ms" "$p_kib" "$u_kib"
  results+=("$p_ms $u_ms $p_kib $u_kib")
done
printf '%s\n' "${results[@]}" | awk -v bytes="$package_bytes" '
  { p[NR]=$1; u[NR]=$2; pk[NR]=$3; uk[NR]=$4 }
  function median(a, n,   i, j, t, b) {
    for (i = 1; i <= n; i++) b[i] = a[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
    return b[int((n + 1) / 2)]
  }
  END {
    mp = median(p, NR); mu = median(u, NR); mk = median(uk, NR)
    printf "median wall: pipeline %d ms, updater %d ms (ratio %.2f; aim <= 1.20)\n", mp, mu, mu / mp
    printf "updater peak RSS: %.1f MiB; package %.1f MiB + 32 MiB = %.1f MiB (aim)\n",
      mk / 1024, bytes / 1048576, bytes / 1048576 + 32
    printf "pipeline peak RSS (largest process): %.1f MiB\n", median(pk, NR) / 1024
  }'
