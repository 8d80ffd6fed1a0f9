#!/usr/bin/env bash
# Installs what is missing, builds the window (and the render helper it runs)
# in the shared tree build/ and opens it. When nothing changed it starts at once.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh quorvane
# A tree that CI=true ./test.sh built carries the sanitizers: a window closed
# normally is no leak report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec ./build/quorvane "$@"
