#!/usr/bin/env bash
# Times the readiness check of a delivery, whole and file by file.
#
# Usage: bench/check_bench.sh FOLDER [QUORVANE_BATCH]
#   FOLDER holds a Microstock_Ready made by a run. The whole check is timed
#   once; then, for each base name, a delivery holding only that name's
#   files (hard links) is checked alone, and the slowest are listed.
set -euo pipefail
folder=${1:?usage: check_bench.sh FOLDER [QUORVANE_BATCH]}
batch=${2:-$(dirname "$0")/../build/batch/quorvane-batch}
root="$folder/Microstock_Ready"
[ -d "$root" ] || { echo "no $root" >&2; exit 2; }

seconds() { date +%s.%N; }
elapsed() { echo "$(seconds) - $1" | bc; }

start=$(seconds)
"$batch" --check "$folder" >/dev/null || true
whole=$(elapsed "$start")
files=$(find "$root" -type f | wc -l)
echo "whole check: $files files in ${whole} s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$root" -type f -printf '%f\n' | sed 's/\.[^.]*$//' | sort -u | while read -r base; do
    single="$work/one"
    rm -rf "$single"
    for platform in "$root"/*/; do
        name=$(basename "$platform")
        mkdir -p "$single/Microstock_Ready/$name"
        find "$platform" -maxdepth 1 -type f -name "$base.*" \
            -exec ln {} "$single/Microstock_Ready/$name/" \;
    done
    start=$(seconds)
    "$batch" --check "$single" >/dev/null || true
    printf '%s\t%s\n' "$(elapsed "$start")" "$base"
done | sort -rn > "$work/by_file"
echo "slowest base names (seconds, every platform's files of that name):"
head -n 5 "$work/by_file"
awk '{ sum += $1 } END { printf "sum of the single checks: %.2f s over %d names\n", sum, NR }' "$work/by_file"
