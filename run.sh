#!/usr/bin/env bash
# Installs what is missing, builds in Release and opens the window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
exec ./build/release/quorvane "$@"
