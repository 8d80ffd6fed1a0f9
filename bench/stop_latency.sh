#!/usr/bin/env bash
# How long a stop takes in the middle of the largest request: runs
# quorvane-batch on a 10000 x 10000 square per output kind, sends SIGINT one
# second after the start and prints the time from the signal to the process's
# exit, whether any temporary output was left behind, and whether a render
# child outlived the run.
# A run still going STOP_LIMIT seconds (default 600) after the signal is
# killed and shown as status 137.
# Usage: bench/stop_latency.sh [QUORVANE_BATCH]
#   Without an argument, builds quorvane-batch in the shared tree build/;
#   give another build's executable to compare (e.g. an older commit's).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  batch=$(realpath "$1")
else
  scripts/build.sh quorvane-batch >/dev/null
  batch=$PWD/build/batch/quorvane-batch
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/filtered"
# Filter-heavy art (a minute and more per render at this size): twelve blurred and blended full-size rectangles.
python3 - "$work/filtered/a.svg" <<'PY'
import sys
rects = "".join(f'<rect width="100" height="100" fill="#{0x204080 + i * 0x0a0b0c:06x}" '
                'opacity="0.5" filter="url(#f)"/>' for i in range(12))
open(sys.argv[1], "w").write(
    '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><defs>'
    '<filter id="f" x="0" y="0" width="1" height="1"><feGaussianBlur stdDeviation="8"/>'
    '<feColorMatrix type="hueRotate" values="30"/><feComposite in2="SourceGraphic" '
    'operator="arithmetic" k1="0.5" k2="0.5" k3="0.5"/></filter></defs>' + rects + '</svg>')
PY
echo "$batch"
printf '%-9s %-13s %-7s %-9s %-10s %s\n' art platform status "stop (s)" leftovers children
for art in filtered; do
  for platform in canva desainstock shutterstock; do
    rm -rf "$work/$art/Microstock_Ready"
    "$batch" --platform "$platform" --square --scale 10 "$work/$art" >/dev/null 2>&1 &
    pid=$!
    sleep 1
    start=$(date +%s.%N)
    kill -INT "$pid" 2>/dev/null || { echo "$platform: the run ended within a second"; continue; }
    for _ in $(seq $((${STOP_LIMIT:-600} * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    end=$(date +%s.%N)
    left=$(find "$work/$art/Microstock_Ready" -name '.qv-*' 2>/dev/null | wc -l)
    children=$(pgrep -fc "quorvane-render --serve" || true)
    printf '%-9s %-13s %-7s %-9.2f %-10s %s\n' "$art" "$platform" "$status" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$left" "$children"
  done
done
