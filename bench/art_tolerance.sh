#!/bin/bash
# How far the check's comparison with the art (check/art_comparison.h) finds
# correct and faulty deliveries from their sources as Inkscape draws them:
#   correct: today's batch, all platforms at scale 1, for the bench corpus and
#            Inkscape's examples (.svgz unpacked);
#   faulty:  the same batch with Inkscape hidden from the PATH, for the
#            fixtures of what librsvg leaves out (tests/data/undrawn) and the
#            examples that hold it, so the renderer drops that part.
# Prints, per set, every file's differing share (quorvane_art_diff) sorted,
# and the cost of the comparison.
# Usage: bench/art_tolerance.sh [QUORVANE_BATCH]
set -euo pipefail
cd "$(dirname "$0")/.."
batch=${1:-$PWD/build/batch/quorvane-batch}
diff_tool=$PWD/build/bench/quorvane_art_diff
[ -x "$diff_tool" ] || cmake --build build --target quorvane_art_diff >/dev/null
examples=${EXAMPLES:-/usr/share/inkscape/examples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/icons" "$work/examples" "$work/faulty" "$work/no-inkscape"
cp bench/data/*.svg "$work/icons/"
for f in "$examples"/*.svg; do cp "$f" "$work/examples/"; done
for f in "$examples"/*.svgz; do zcat "$f" > "$work/examples/$(basename "$f" .svgz).svg"; done
cp tests/data/undrawn/*.svg "$work/faulty/"
for name in flow-go text-on-path i18n live-path-effects-curvestitch live-path-effects-gears \
            live-path-effects-pathalongpath gradient-mesh-experimental tref rope-3D; do
    cp "$work/examples/$name.svg" "$work/faulty/"
done
for program in /usr/bin/*; do
    [ "$(basename "$program")" = inkscape ] || ln -s "$program" "$work/no-inkscape/"
done
"$batch" --all --keep-going "$work/icons" >/dev/null 2>&1 || true
"$batch" --all --keep-going "$work/examples" >/dev/null 2>&1 || true
PATH=$work/no-inkscape "$batch" --all --keep-going "$work/faulty" >/dev/null 2>&1 || true
for set in icons examples faulty; do
    echo "== $set (share, platform, file, where)"
    "$diff_tool" "$work/$set" 2>"$work/$set.time" | sort -t$'\t' -k3 -g |
        awk -F'\t' '{ printf "%s\t%s\t%s\t%s\n", $3, $1, $2, $4 }'
    cat "$work/$set.time"
done
