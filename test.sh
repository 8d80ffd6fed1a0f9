#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
extra=()
if [ "${CI:-}" = "true" ]; then
  extra=(-DQUORVANE_WERROR=ON)
fi
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build build/test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
