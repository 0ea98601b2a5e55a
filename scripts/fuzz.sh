#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/CMakeLists.txt) with clang in build/fuzz and runs them one
# after another, each for FUZZ_SECONDS (default 180). Each starts from its named seeds in
# fuzz/seeds/<target>/ and from the corpus that earlier runs grew in build/fuzz/corpus/<target>/.
# Only build/ is written: new inputs go to that corpus (minimized after each run), crashes to
# build/fuzz/artifacts/<target>/, logs to build/fuzz/<target>.log. To keep an input that found
# a fault, copy it into fuzz/seeds/<target>/ under a name that says what it shows: the test
# build replays every seed on every test run.
#   FUZZ_SECONDS=60 FUZZ_TARGETS="minisign_key_fuzz" JOBS=2 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-180}
JOBS=${JOBS:-$(nproc)}
BUILD=$PWD/build/fuzz
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The extraction targets unpack every input into a temporary directory: in memory when
# possible (several times faster than a disk), and removed even when a target crashes.
tmp_parent=$BUILD
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_parent=/dev/shm
TMPDIR=$(mktemp -d "$tmp_parent/velmora-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
failed=0
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/seeds/$t
  corpus=$BUILD/corpus/$t
  artifacts=$BUILD/artifacts/$t
  log=$BUILD/$t.log
  mkdir -p "$corpus" "$artifacts"
  [ -d "$seeds" ] || { echo "no seeds for $t in $seeds" >&2; exit 1; }
  options=(-max_total_time="$FUZZ_SECONDS" -max_len=16384 -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "fuzz/$t.dict" ] && options+=(-dict="fuzz/$t.dict")
  before=$(find "$corpus" -type f | wc -l)
  crashes_before=$(find "$artifacts" -type f | wc -l)
  echo "== $t: ${FUZZ_SECONDS}s from $seeds and $corpus"
  status=0
  # libFuzzer writes new inputs only into the first folder given: the one under build/.
  "$BUILD/fuzz/$t" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  # The smallest set of inputs that keeps the coverage of the grown corpus.
  merged=$(mktemp -d "$BUILD/merge.XXXXXX")
  if "$BUILD/fuzz/$t" -merge=1 -max_len=16384 "$merged" "$corpus" >>"$log" 2>&1; then
    rm -rf "$corpus" && mv "$merged" "$corpus"
  else
    rm -rf "$merged"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
  crashes=$(($(find "$artifacts" -type f | wc -l) - crashes_before))
  files=$(find "$corpus" -type f | wc -l)
  line="$t: exit $status, ${execs:-?} execs (${rate:-?}/s), ${cov:-cov ?}, grown corpus $before -> $files files, new artifacts $crashes"
  summary+=("$line")
  echo "$line"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    tail -40 "$log"
  fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed
