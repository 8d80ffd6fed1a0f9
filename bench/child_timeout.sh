#!/usr/bin/env bash
# What a render time limit costs: times `quorvane-batch --child-timeout 3` on
# Inkscape's car example at 10000 x 10000 for Canva (one PNG, far more than
# 3 s to render), with the default memory budget and with 4G, the budget of
# an 8 GB machine, where a render lane's share (1 GiB) runs out before the
# limit and the writer makes the PNG again alone. Prints each run's wall
# time (the goal: at most the limit and half a second), its exit status and
# the failure it ended with (with the memory cap of the child the limit ended).
# Usage: bench/child_timeout.sh [QUORVANE_BATCH]
#   Without an argument, builds quorvane-batch in the shared tree build/;
#   give another build's executable to compare (e.g. an older commit's).
#   RUNS (default 3) runs of each budget.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  batch=$(realpath "$1")
else
  scripts/build.sh quorvane-batch quorvane-render >/dev/null
  batch=$PWD/build/batch/quorvane-batch
fi
car=/usr/share/inkscape/examples/car.svgz
[ -f "$car" ] || { echo "needs Inkscape's examples ($car)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/car"
gunzip -c "$car" >"$work/car/car.svg"
echo "$batch"
printf '%-9s %-5s %-10s %-7s %s\n' budget run "wall (s)" status failure
for budget in default 4G; do
  memory=()
  [ "$budget" = default ] || memory=(--memory-limit "$budget")
  for run in $(seq "${RUNS:-3}"); do
    rm -rf "$work/car/Microstock_Ready"
    start=$(date +%s.%N)
    status=0
    "$batch" "${memory[@]}" --child-timeout 3 --platform canva --square --scale 10 \
      "$work/car" >"$work/out" 2>&1 || status=$?
    end=$(date +%s.%N)
    # The command's last word is its child's memory cap: a lane's or the writer's.
    failure=$(grep '^ERROR' "$work/out" | head -1 |
      sed -E "s/^ERROR: //; s/^Command '.* ([0-9]+)' (ran longer.*)$/\2 (cap \1)/")
    printf '%-9s %-5s %-10.2f %-7s %s\n' "$budget" "$run" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$status" "$failure"
  done
done
