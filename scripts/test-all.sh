#!/usr/bin/env bash
# Runs every check: formatting, the host's GoogleTest suites (built with AddressSanitizer and
# UndefinedBehaviorSanitizer), the page's tests in three time zones, and the end-to-end tests
# of the real program under a virtual display. Expects `make build-test` to have run.
set -uo pipefail
cd "$(dirname "$0")/.."
export VELMORA_TEST_OUT=${VELMORA_TEST_OUT:-$PWD/build/test-output}
mkdir -p "$VELMORA_TEST_OUT"
export NO_AT_BRIDGE=1

suites_passed=0
suites_failed=0
failed_names=()
suite() { # suite NAME command...
  local name=$1
  shift
  echo
  echo "=== $name"
  if "$@"; then
    suites_passed=$((suites_passed + 1))
  else
    suites_failed=$((suites_failed + 1))
    failed_names+=("$name")
    echo "=== $name FAILED"
  fi
}

format_cpp() {
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

suite "C++ formatting (clang-format)" format_cpp
suite "page formatting (prettier)" npm run -s format:check
suite "host unit tests (ctest)" ctest --test-dir build/test --output-on-failure -j2
suite "page tests (node:test)" npm run -s test:page
suite "release packaging" bash tests/e2e/release_test.sh
suite "host end-to-end" bash tests/e2e/host_e2e.sh build/test/velmora_widget
suite "page end-to-end" bash tests/e2e/page_e2e.sh build/test/velmora_widget
suite "page access end-to-end" bash tests/e2e/page_access_e2e.sh
for extra in tests/e2e/update_e2e.sh; do
  [ -f "$extra" ] && suite "$(basename "$extra" .sh)" bash "$extra"
done

echo
[ ${#failed_names[@]} -gt 0 ] && printf 'failed: %s\n' "${failed_names[@]}"
echo "suites: $suites_passed passed, $suites_failed failed"
[ "$suites_failed" -eq 0 ]
