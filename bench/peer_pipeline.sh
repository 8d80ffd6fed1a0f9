#!/bin/bash
# The same outputs as `quorvane-batch --all` made with public tools, one file
# after another, for bench/run.sh to time against.
#   peer_pipeline.sh SCALE square|scaled FOLDER OUTDIR
set -euo pipefail
scale=$1 mode=$2 folder=$3 out=$4
if [ "$mode" = square ]; then
    side=$((1000 * scale))
    size=(-w "$side" -h "$side")
else
    size=(-z "$scale")
fi
rm -rf "$out"
mkdir -p "$out"/{Shutterstock,Vectorstock,PNGTree,Dreamstime,AdobeStock,Canva,MiriCanvas,Desainstock}
for svg in "$folder"/*.svg; do
    b=$(basename "$svg" .svg)
    eps() { rsvg-convert "${size[@]}" -f eps -o "$1" "$svg"; }
    png() { rsvg-convert "${size[@]}" -f png -o "$1" "$svg"; }
    jpg() { rsvg-convert "${size[@]}" -b white -f png "$svg" | pngtopnm | cjpeg -quality 95 > "$1"; }
    eps "$out/Shutterstock/$b.eps"
    eps "$out/Vectorstock/$b.eps"; jpg "$out/Vectorstock/$b.jpg"
    png "$out/PNGTree/$b.png"; eps "$out/PNGTree/$b.eps"
    (cd "$out/PNGTree" && zip -q "$b.zip" "$b.png" "$b.eps" && rm "$b.png" "$b.eps")
    jpg "$out/Dreamstime/$b.jpg"; eps "$out/Dreamstime/$b.eps"
    cp "$svg" "$out/AdobeStock/$b.svg"
    png "$out/Canva/$b.png"
    inkscape --export-area-drawing --export-type=svg -o "$out/MiriCanvas/$b.svg" "$svg" 2>/dev/null
    jpg "$out/Desainstock/$b.jpg"
done
