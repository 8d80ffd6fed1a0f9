#!/usr/bin/env bash
# Installs what is missing, builds the shared tree build/ and runs the whole
# test suite headless through ctest. With CI=true the same tree is built with
# -Werror, and a second stage builds build/sanitize with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the suite again there. Arguments go to
# ctest (e.g. ./test.sh -R tst_batch).
set -euo pipefail
cd "$(dirname "$0")"
started=$SECONDS
stage() {
  local elapsed=$((SECONDS - started))
  printf '\n== %s (%dm%02ds) ==\n' "$1" $((elapsed / 60)) $((elapsed % 60))
}

# Runs ctest in a tree, then prints the skipped cases with their reasons: a
# skip shows only in ctest's detailed log otherwise.
run_suite() {
  local tree=$1
  shift
  local status=0
  (cd "$tree" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
  local log=$tree/Testing/Temporary/LastTest.log
  if [ -f "$log" ] && grep -q '^SKIP   : ' "$log"; then
    echo "Skipped in $tree:"
    grep '^SKIP   : ' "$log" | sed 's/^SKIP   : /  /' | sort -u
  fi
  return "$status"
}

export QT_QPA_PLATFORM=offscreen
stage "setup: Debian packages"
./scripts/setup.sh --tests

werror=()
[ "${CI:-}" = true ] && werror=(-DQUORVANE_WERROR=ON)
stage "build: build/ (Release)"
./scripts/build.sh -- "${werror[@]}"
stage "tests: build/"
run_suite build "$@"

if [ "${CI:-}" = true ]; then
  stage "build: build/sanitize (AddressSanitizer and UndefinedBehaviorSanitizer)"
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
    -DQUORVANE_WERROR=ON >/dev/null
  cmake --build build/sanitize -j"$(nproc)"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  stage "tests: build/sanitize (the packaging and layout checks ran in build/)"
  run_suite build/sanitize -E '^(packaging_|code_format)' "$@"
fi
stage "done"
