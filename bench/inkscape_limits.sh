#!/bin/bash
# What real art takes in Inkscape, for the default time limit of its children:
# the crop (--export-area-drawing to SVG) and the EPS fallback (--export-width
# at the document's width times 1 and 10) of every example Inkscape installs,
# one run each, wall time. Prints a Markdown table, slowest last per command.
# Usage: bench/inkscape_limits.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds() { # wall time of a command, failed or not
    /usr/bin/time -f '%e' -o "$work/t" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/t"
}
echo "| file | crop | EPS, width x1 | EPS, width x10 |"
echo "| --- | --- | --- | --- |"
for example in /usr/share/inkscape/examples/*.svg /usr/share/inkscape/examples/*.svgz; do
    name=$(basename "$example")
    svg=$work/${name%.svgz}
    svg=${svg%.svg}.svg
    case $example in *.svgz) gunzip -c "$example" >"$svg" ;; *) cp "$example" "$svg" ;; esac
    width=$(inkscape -W "$svg" 2>/dev/null | awk '{ printf "%d", ($1 < 1 ? 1 : $1) }')
    crop=$(seconds inkscape --export-area-drawing --export-type=svg -o "$work/c.svg" "$svg")
    eps1=$(seconds inkscape --export-width="$width" --export-type=eps -o "$work/e.eps" "$svg")
    eps10=$(seconds inkscape --export-width=$((width * 10)) --export-type=eps -o "$work/e.eps" "$svg")
    echo "| $name | $crop s | $eps1 s | $eps10 s |"
done
