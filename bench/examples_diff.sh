#!/bin/bash
# How much of each of Inkscape's examples a delivery leaves out or draws
# otherwise: every example (.svgz unpacked) converted for Canva at scale 1,
# and the delivered PNG set beside Inkscape's own export of the same file at
# the same pixel size, both trimmed to their ink and brought to one size.
# Prints one Markdown row per example: the share of the inked pixels that
# differ, where, and the run's time.
#
# Usage: bench/examples_diff.sh [QUORVANE_BATCH]
#   QUORVANE_BATCH  the batch front to measure (another commit's, to compare);
#                   by default build/batch/quorvane-batch
set -euo pipefail
cd "$(dirname "$0")/.."
batch=${1:-$PWD/build/batch/quorvane-batch}
diff_tool=$PWD/build/bench/quorvane_drawing_diff
[ -x "$diff_tool" ] || cmake --build build --target quorvane_drawing_diff >/dev/null
examples=${EXAMPLES:-/usr/share/inkscape/examples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/art" "$work/inkscape"
for f in "$examples"/*.svg; do cp "$f" "$work/art/"; done
for f in "$examples"/*.svgz; do zcat "$f" > "$work/art/$(basename "$f" .svgz).svg"; done

start=$(date +%s.%N)
"$batch" --keep-going --platform canva "$work/art" > "$work/log.txt" 2>&1 || true
end=$(date +%s.%N)

echo "| example | differing share | where (x,y wxh of the drawing) | drawn by Inkscape |"
echo "| --- | --- | --- | --- |"
for svg in "$work"/art/*.svg; do
    name=$(basename "$svg" .svg)
    png=$work/art/Microstock_Ready/Canva/$name.png
    note=$(grep -F "NOTE: $name.svg: drawn by Inkscape" "$work/log.txt" | sed 's/.*(\(.*\)).*/\1/' || true)
    if [ ! -f "$png" ]; then
        echo "| $name | not delivered | $(grep -F -A3 "Processing: $name.svg" "$work/log.txt" | grep -m1 ERROR | cut -c1-80) | $note |"
        continue
    fi
    size=$(file "$png" | sed -n 's/.*, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
    read -r width height <<<"$size"
    inkscape --export-type=png --export-area-page --export-background-opacity=0 \
        --export-width="$width" --export-height="$height" \
        --export-filename="$work/inkscape/$name.png" "$svg" >/dev/null 2>&1 || true
    read -r share where <<<"$("$diff_tool" "$png" "$work/inkscape/$name.png" || echo "unreadable -")"
    echo "| $name | $share | $where | $note |"
done
printf '\nBatch for Canva over all examples: %.1f s\n' "$(echo "$end - $start" | bc)"
