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

# Only the GTK layer may see the window system, the web view and the tray indicator; every
# other file reaches them through the shell's interface. bench/page_startup.cpp is exempt: a
# stand-alone loader that measures the bare web view, outside the program.
platform_headers_in_gtk_layer_only() {
  local hits
  hits=$(git grep --untracked -nE \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk/|gdk/|webkit2?/|JavaScriptCore/|jsc/|libayatana-appindicator)' \
    -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.mm' \
    ':!host/src/lib/shell/gtk/' ':!bench/page_startup.cpp')
  if [ -n "$hits" ]; then
    echo "$hits"
    echo "GTK, GDK and WebKit headers belong in host/src/lib/shell/gtk/ only"
    return 1
  fi
}

# Every host test executable this run expects is registered with ctest, so a suite dropped
# from the build fails here instead of vanishing from the run.
expected_host_suites=(app_tests assets_tests commands_tests desktop_tests shell_tests shell_gtk_tests tray_tests
  update_flow_tests updater_tests archive_extract_fuzz_replay archive_tar_fuzz_replay
  manifest_fuzz_replay minisign_key_fuzz_replay minisign_signature_fuzz_replay version_fuzz_replay)
host_suites_present() {
  local registered missing=0
  registered=$(ctest --test-dir build/test --show-only=json-v1 | python3 -c '
import json, os, sys
for test in json.load(sys.stdin)["tests"]:
    if test.get("command"):
        print(os.path.basename(test["command"][0]))' | sort -u) || return 1
  for name in "${expected_host_suites[@]}"; do
    grep -qx "$name" <<<"$registered" || { echo "missing host test suite: $name"; missing=1; }
  done
  [ "$missing" -eq 0 ]
}

suite "C++ formatting (clang-format)" format_cpp
suite "platform headers in the GTK layer only" platform_headers_in_gtk_layer_only
suite "host test suites present" host_suites_present
suite "page formatting (prettier)" npm run -s format:check
suite "host unit tests (ctest)" ctest --test-dir build/test --output-on-failure -j2
suite "page tests (node:test)" npm run -s test:page
suite "release packaging" bash tests/e2e/release_test.sh
suite "host end-to-end" bash tests/e2e/host_e2e.sh build/test/velmora_widget
suite "page end-to-end" bash tests/e2e/page_e2e.sh build/test/velmora_widget
suite "installed files" bash tests/e2e/install_files_test.sh build/test
suite "user install and uninstall" bash tests/e2e/user_install_test.sh build/test/velmora_widget
suite "build without the self-updater" bash tests/e2e/no_update_e2e.sh build/test/velmora_widget
# A script that is missing fails its suite (bash cannot open it), like a failing one.
suite "self-update end-to-end" bash tests/e2e/update_e2e.sh
suite "desktop end-to-end" bash tests/e2e/desktop_e2e.sh
suite "the desktop's text size end-to-end" bash tests/e2e/text_size_e2e.sh build/test/velmora_widget
suite "page access end-to-end" bash tests/e2e/page_access_e2e.sh
suite "one instance, start at login, page restart end-to-end" bash tests/e2e/app_life_e2e.sh build/test/velmora_widget

echo
[ ${#failed_names[@]} -gt 0 ] && printf 'failed: %s\n' "${failed_names[@]}"
echo "suites: $suites_passed passed, $suites_failed failed"
[ "$suites_failed" -eq 0 ]
