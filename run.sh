#!/usr/bin/env bash
# Installs what is missing, builds the three programs (the window, the batch
# command and the readiness window, with the render helper they run) in the
# shared tree build/ and opens the window. When nothing changed it starts at
# once. The README's next commands call the batch command by name.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh quorvane quorvane-batch quorvane-check
# A tree that CI=true ./test.sh built carries the sanitizers: a window closed
# normally is no leak report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec ./build/quorvane "$@"
