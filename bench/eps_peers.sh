#!/bin/bash
# The EPS writer against the peers' same request, file by file, on the heavy
# set: every SVG of Inkscape's examples but filters.svg (the memory test's),
# at scale 1 and as 3000 x 3000 squares. Prints a Markdown table with each
# file's time for ours, rsvg-convert and Inkscape, and ours against the faster
# peer that makes the same request; the worst file last.
# The square: rsvg-convert gets the same 3000 x 3000 page with the drawing
# fitted and centred in it (--page-width, --left ...). Inkscape cannot make it:
# its EPS keeps the document's page whatever --export-width says, so on
# squares it is shown but not counted. Usage: bench/eps_peers.sh [BATCH] (RUNS=n)
set -euo pipefail
cd "$(dirname "$0")/.."
batch=${1:-build/batch/quorvane-batch}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Median wall time of a command over $runs runs, in seconds.
timed() {
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e' -o "$work/t" "$@" >/dev/null 2>&1 || true
        # time writes "Command exited with non-zero status N" first when it failed.
        tail -n 1 "$work/t"
    done | median
}
echo "| file | request | ours | rsvg-convert | inkscape | ours / faster same-request peer |"
echo "| --- | --- | --- | --- | --- | --- |"
worst=0 worst_row=""
for svg in /usr/share/inkscape/examples/*.svg; do
    name=$(basename "$svg")
    [ "$name" = filters.svg ] && continue
    rm -rf "$work/in" && mkdir -p "$work/in" && cp "$svg" "$work/in/"
    for request in scale1 square3000; do
        if [ "$request" = scale1 ]; then
            ours=$(timed "$batch" --platform shutterstock "$work/in")
            rsvg=$(timed rsvg-convert -f eps -o "$work/r.eps" "$svg")
            ink=$(timed inkscape --export-type=eps -o "$work/i.eps" "$svg")
        else
            # The drawing fitted into the square page and centred, as ours.
            { read -r w; read -r h; } < <(inkscape -W -H "$svg" 2>/dev/null)
            read -r -a fit < <(python3 -c "
w, h = $w, $h; s = 3000 / max(w, h); fw, fh = w * s, h * s
print('-w %.3fpx -h %.3fpx --page-width 3000px --page-height 3000px --left %.3fpx --top %.3fpx'
      % (fw, fh, (3000 - fw) / 2, (3000 - fh) / 2))")
            ours=$(timed "$batch" --platform shutterstock --square --scale 3 "$work/in")
            rsvg=$(timed rsvg-convert -f eps "${fit[@]}" -o "$work/r.eps" "$svg")
            ink=$(timed inkscape --export-type=eps --export-width=3000 -o "$work/i.eps" "$svg")
        fi
        if [ "$request" = scale1 ]; then
            ratio=$(python3 -c "print('%.2f' % ($ours / max(min($rsvg, $ink), 0.01)))")
            row="| $name | $request | $ours s | $rsvg s | $ink s | ${ratio}× |"
        else
            ratio=$(python3 -c "print('%.2f' % ($ours / max($rsvg, 0.01)))")
            row="| $name | $request | $ours s | $rsvg s | ($ink s, document page) | ${ratio}× |"
        fi
        echo "$row"
        if python3 -c "import sys; sys.exit(0 if $ratio > $worst else 1)"; then worst=$ratio worst_row=$row; fi
    done
done
echo
echo "Worst: $worst_row"
