#!/usr/bin/env bash
# Renders the fixed-size PNG icons in packaging/icons/ from the scalable icon.
# The PNGs are committed, so the build does not need this; run it again after
# editing io.quorvane.Quorvane.svg. Needs Inkscape (installed by scripts/setup.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
svg="$here/io.quorvane.Quorvane.svg"
for size in 16 22 24 32 48 64 128 256; do
  inkscape --export-width="$size" --export-height="$size" \
    --export-filename="$here/icons/$size.png" "$svg" 2>/dev/null
done
