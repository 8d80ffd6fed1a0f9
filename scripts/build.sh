#!/usr/bin/env bash
# Builds the one tree that ./run.sh, ./test.sh and the README's commands share,
# build/, in Release with Ninja (and ccache when it is installed), then prints
# where the programs are. Configures only a tree that is not configured yet;
# a later build reconfigures by itself when a CMakeLists.txt changes.
# Usage: scripts/build.sh [TARGET]... [-- CMAKE_ARGUMENT...]
#   With no target it builds everything the tests need; the benchmarks build on
#   demand. CMake arguments after -- apply when the tree is configured (or
#   change its cache when given again).
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${QUORVANE_BUILD_TREE:-build}
targets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  targets+=("$1")
  shift
done
[ "${1:-}" = -- ] && shift
cmake_arguments=("$@")

if [ ! -f "$tree/build.ninja" ] || [ ${#cmake_arguments[@]} -ne 0 ]; then
  launcher=()
  # ccache pays where a tree is built again (a branch switched, a second
  # clone); a fresh CI machine only fills it.
  if command -v ccache >/dev/null && [ "${CI:-}" != true ]; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$tree/CMakeCache.txt"; then
    echo "$tree was configured with another generator; configuring it afresh"
    rm -rf "$tree"
  fi
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    "${cmake_arguments[@]}" >/dev/null
fi

target_arguments=()
for target in "${targets[@]}"; do
  target_arguments+=(--target "$target")
done
cmake --build "$tree" -j"$(nproc)" "${target_arguments[@]}"

echo "Programs in $tree/:"
for program in quorvane:"the window" batch/quorvane-batch:"the batch command" \
  check_window/quorvane-check:"the readiness window" render/quorvane-render:"the render helper"; do
  path=$tree/${program%%:*}
  [ -x "$path" ] && printf '  %-36s %s\n' "$path" "${program#*:}"
done
exit 0
