#!/usr/bin/env bash
# How long a stop takes at the largest request: runs quorvane-batch on a
# 10000 x 10000 square per output kind, sends SIGINT after a delay and prints
# the time from the signal to the process's exit, and whether any temporary
# output was left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j"$(nproc)" --target quorvane-batch >/dev/null
batch=build/bench/batch/quorvane-batch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/data/colour_artwork.svg "$work/a.svg"
cp bench/data/flagicons-mx.svg "$work/b.svg"
printf '%-14s %-6s %-8s %-10s %s\n' platform delay status "stop (s)" leftovers
for platform in canva desainstock shutterstock pngtree; do
  for delay in 0.5 2; do
    rm -rf "$work/Microstock_Ready"
    "$batch" --platform "$platform" --square --scale 10 "$work" >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    start=$(date +%s.%N)
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    left=$(find "$work/Microstock_Ready" -name '.qv-*' 2>/dev/null | wc -l)
    printf '%-14s %-6s %-8s %-10.2f %s\n' "$platform" "$delay" "$status" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$left"
  done
done
