#!/bin/bash
# Builds in the shared tree build/ (Release) and prints one Markdown table: the engine's writers against
# a bare librsvg render (R) of the same request, the whole 8-platform batch
# against R and against a pipeline of public tools, and peak memory at
# 10000 x 10000. Takes about 10 minutes on 2 cores. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-3}
scripts/build.sh quorvane_bench quorvane-batch >/dev/null
bench=$root/build/bench/quorvane_bench
batch=$root/build/batch/quorvane-batch
for tool in rsvg-convert pngtopnm cjpeg zip inkscape hyperfine; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$root/build/bench-detail.log
: > "$log"
big=bench/data/openmoji-1F468-200D-1F469-200D-1F466-200D-1F466.svg
# The batch subset: every fourth corpus file, eight in all.
mkdir -p "$work/subset" "$work/one" "$work/translucent"
ls bench/data/*.svg | awk 'NR % 4 == 1' | head -8 | xargs -I{} cp {} "$work/subset/"
cp "$big" "$work/one/"
# Translucent and filtered art is not in the corpus: take it from Inkscape's examples.
for f in glass.svg gradient.svg lighting_filters.svg; do
    cp "/usr/share/inkscape/examples/$f" "$work/translucent/" 2>/dev/null || true
done

row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
echo "| set | measure | ours | reference | ratio |"
echo "| --- | --- | --- | --- | --- |"

# Writers against R, file by file.
"$bench" --runs $((runs + 2)) --scale 4 bench/data/*.svg 2>>"$log"
"$bench" --runs "$runs" --square --scale 4 bench/data/*.svg 2>>"$log"
if ls "$work"/translucent/*.svg >/dev/null 2>&1; then
    "$bench" --runs "$runs" --square --scale 4 --label "translucent/filtered, square 4000" \
        "$work"/translucent/*.svg 2>>"$log"
fi
"$bench" --runs "$runs" --square --scale 10 --r-out "$work/r10000" "$big" 2>>"$log"
# Embedding artwork metadata into the square-4000 outputs, against a file copy.
scripts/build.sh quorvane_metadata_bench >/dev/null
metadata_files=("$big")
for f in "$work"/translucent/*.svg; do [ -e "$f" ] && metadata_files+=("$f"); done
"$root/build/bench/quorvane_metadata_bench" --runs $((runs + 2)) "${metadata_files[@]}" 2>>"$log"

# Whole batch against the peer pipeline, same outputs, same files.
mean_of() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.3f" % x["mean"] for x in r))' "$1"; }
# Scale 1 is where Inkscape's fixed cost per crop dominates both sides.
for request in "1 scaled" "4 scaled" "4 square"; do
    read -r scale mode <<<"$request"
    flag=""; [ "$mode" = square ] && flag="--square"
    hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/hf-$scale-$mode.json" \
        --prepare "rm -rf '$work/subset/Microstock_Ready' '$work/peer'" \
        "$batch --all --scale $scale $flag '$work/subset'" \
        "bench/peer_pipeline.sh $scale $mode '$work/subset' '$work/peer'" >>"$log" 2>&1
    read -r ours peer < <(mean_of "$work/hf-$scale-$mode.json")
    label="scale $scale"; [ "$mode" = square ] && label="square ${scale}000"
    row "batch --all, $label, 8 files" "wall time vs peer pipeline" "$ours s" "$peer s" \
        "$(python3 -c "print('%.2f×' % ($ours / $peer))")"
done

# The same batch on the same files carrying a title, a description and keywords:
# what carrying them into every JPEG, PNG and EPS costs.
mkdir -p "$work/tagged"
for f in "$work"/subset/*.svg; do
    python3 - "$f" "$work/tagged/$(basename "$f")" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
block = ('<metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
         'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:cc="http://creativecommons.org/ns#">'
         '<cc:Work><dc:title>Benchmark artwork</dc:title><dc:description>A piece with its '
         'metadata</dc:description><dc:subject><rdf:Bag><rdf:li>icon</rdf:li><rdf:li>café</rdf:li>'
         '<rdf:li>vector</rdf:li></rdf:Bag></dc:subject><dc:creator><cc:Agent><dc:title>A. Artist'
         '</dc:title></cc:Agent></dc:creator></cc:Work></rdf:RDF></metadata>')
text = re.sub(r'(<svg\b[^>]*>)', lambda m: m.group(1) + block, text, count=1)
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
done
hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/hf-metadata.json" \
    --prepare "rm -rf '$work/subset/Microstock_Ready' '$work/tagged/Microstock_Ready'" \
    "$batch --all --scale 4 '$work/tagged'" "$batch --all --scale 4 '$work/subset'" >>"$log" 2>&1
read -r tagged plain < <(mean_of "$work/hf-metadata.json")
row "batch --all, scale 4, 8 files" "with metadata vs without" "$tagged s" "$plain s" \
    "$(python3 -c "print('%.2f×' % ($tagged / $plain))")"

# The heavy set: Inkscape's own examples (gradients, transparency, blend modes,
# filters) but filters.svg, which belongs to the memory test. The whole batch
# against the peer pipeline, then the EPS writer file by file against the
# faster of rsvg-convert and Inkscape on the same request (worst file last).
mkdir -p "$work/heavy"
for f in /usr/share/inkscape/examples/*.svg; do
    [ "$(basename "$f")" = filters.svg ] || cp "$f" "$work/heavy/"
done
hyperfine --runs 1 --style none --export-json "$work/hf-heavy.json" \
    --prepare "rm -rf '$work/heavy/Microstock_Ready' '$work/peer'" \
    "$batch --all --scale 1 '$work/heavy'" \
    "bench/peer_pipeline.sh 1 scaled '$work/heavy' '$work/peer'" >>"$log" 2>&1
read -r ours peer < <(mean_of "$work/hf-heavy.json")
row "batch --all, scale 1, $(ls "$work"/heavy/*.svg | wc -l) heavy files" "wall time vs peer pipeline" \
    "$ours s" "$peer s" "$(python3 -c "print('%.2f×' % ($ours / $peer))")"
# 2 cores against 1: the same batches with the process tree pinned to one core.
cores_row() { # label folder batch-options...
    local label=$1 folder=$2
    shift 2
    hyperfine --runs "$runs" --style none --export-json "$work/hf-cores.json" \
        --prepare "rm -rf '$work/$folder/Microstock_Ready'" \
        "taskset -c 0 $batch --all $* '$work/$folder'" \
        "taskset -c 0,1 $batch --all $* '$work/$folder'" >>"$log" 2>&1
    read -r one two < <(mean_of "$work/hf-cores.json")
    row "batch --all, $label" "2 cores vs 1 (speed-up)" "$two s" "$one s" \
        "$(python3 -c "print('%.2f×' % ($one / $two))")"
}
if [ "$(nproc)" -ge 2 ]; then
    cores_row "square 4000, 8 files" subset --square --scale 4
    cores_row "scale 1, heavy set" heavy --scale 1
fi
bench/eps_peers.sh "$batch" >"$work/eps.md" 2>>"$log"
cat "$work/eps.md" >>"$log"

# The whole batch at 10000 x 10000 against R, and peak memory per kind.
rss() { # prints "seconds max_rss_kB" of the command
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>>"$log"
    cat "$work/time"
}
rm -rf "$work/one/Microstock_Ready"
read -r secs _ < <(rss "$batch" --all --square --scale 10 "$work/one")
r10000=$(cat "$work/r10000")
row "batch --all, square 10000, 1 file" "wall time vs R" "$secs s" "$(printf '%.3f' "$r10000") s" \
    "$(python3 -c "print('%.1f×' % ($secs / $r10000))")"
# The whole process tree's peak (renders run in children, several at once)
# against the run's memory budget: half the physical memory, at least 2 GiB.
rm -rf "$work/one/Microstock_Ready"
tree_peak=$(bench/tree_peak_memory.sh "$batch" --all --square --scale 10 "$work/one" 2>&1 >/dev/null |
    sed -n 's/.*peak_tree_rss_mb=\([0-9]*\).*/\1/p')
budget_mb=$(awk '/^MemTotal:/ { mb = int($2 / 2048); print (mb < 2048 ? 2048 : mb) }' /proc/meminfo)
row "batch --all, square 10000, 1 file" "process tree peak RSS vs memory budget" "${tree_peak} MB" \
    "${budget_mb} MB" "$(python3 -c "print('%.2f×' % ($tree_peak / $budget_mb))")"
for platform in canva desainstock shutterstock; do
    rm -rf "$work/one/Microstock_Ready"
    read -r _ kb < <(rss "$batch" --platform "$platform" --square --scale 10 "$work/one")
    row "--platform $platform, square 10000" "peak RSS" "$((kb / 1024)) MB" "400 MB surface" \
        "$(python3 -c "print('%.2f×' % ($kb / 1024 / 400))")"
done
echo
echo "EPS writer against the peers, heavy set (bench/eps_peers.sh):"
echo
cat "$work/eps.md"
echo
echo "Per-file lines and hyperfine output: $log"
