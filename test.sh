#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh --tests
extra=()
if [ "${CI:-}" = "true" ]; then
  extra=(-DQUORVANE_WERROR=ON)
fi
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build build/test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
(cd build/test && ctest --output-on-failure -j"$(nproc)" "$@")

if [ "${CI:-}" = "true" ]; then
  # CI also runs the suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
  cmake --preset asan -DQUORVANE_WERROR=ON >/dev/null
  cmake --build --preset asan -j"$(nproc)"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  (cd build/asan && ctest --output-on-failure -j"$(nproc)" -E '^(packaging_|code_format)' "$@")
fi
