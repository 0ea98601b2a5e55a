#!/usr/bin/env bash
# Runs every benchmark in bench/: the page size figure and each bench/*_bench.sh. A
# benchmark that fails is reported and the others still run; the exit status says whether
# all of them finished.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# What only the benchmarks need (Chromium to compare with); the test command never installs it.
bash bench/install-deps.sh || exit 1
status=0
for bench in bench/page_size.sh bench/*_bench.sh; do
  [ -e "$bench" ] || continue
  echo "== $bench"
  if ! bash "$bench"; then
    echo "== $bench failed" >&2
    status=1
  fi
  echo
done
exit "$status"
