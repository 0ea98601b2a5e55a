#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang in build/fuzz and runs each for
# FUZZ_SECONDS (default 180) over fuzz/corpus/<target>/. New inputs that add coverage are
# merged back into that corpus; crashes land in build/fuzz/artifacts/<target>/.
#   FUZZ_SECONDS=60 FUZZ_TARGETS="minisign_key_fuzz" JOBS=2 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-180}
JOBS=${JOBS:-$(nproc)}
BUILD=build/fuzz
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
failed=0
summary=()
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/$t
  artifacts=$BUILD/artifacts/$t
  work=$(mktemp -d)
  mkdir -p "$corpus" "$artifacts"
  log=$BUILD/$t.log
  echo "== $t: ${FUZZ_SECONDS}s over $corpus"
  status=0
  # New inputs go to the scratch directory first; only those adding coverage are merged.
  "$BUILD/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -max_len=16384 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$corpus" >"$log" 2>&1 || status=$?
  # Keep the committed corpus small: the minimal set covering the old and the new inputs.
  merged=$(mktemp -d)
  if "$BUILD/fuzz/$t" -merge=1 "$merged" "$corpus" "$work" >>"$log" 2>&1; then
    rm -rf "$corpus" && mv "$merged" "$corpus" && chmod 755 "$corpus"
  else
    rm -rf "$merged"
  fi
  rm -rf "$work"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | head -1 || true)
  crashes=$(find "$artifacts" -type f | wc -l)
  files=$(find "$corpus" -type f | wc -l)
  line="$t: exit $status, ${execs:-?} execs (${rate:-?}/s), ${cov:-cov ?}, corpus $files files, artifacts $crashes"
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
