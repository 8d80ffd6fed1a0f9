#!/usr/bin/env bash
# Builds the Debian package of a built tree into a scratch folder and has
# lintian judge it: an error fails, warnings and notes are printed.
# Usage: check_package.sh BUILD_DIR VERSION
set -uo pipefail

build=${1:?build directory}
version=${2:?project version}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# lintian leaves its scratch files (mldbm-elf-*) in TMPDIR: they go with ours.
mkdir "$tmp/scratch"
export TMPDIR=$tmp/scratch

# -B keeps the package and cpack's staging out of the build tree, where
# `cmake --build ... --target package` puts its own.
if ! "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(find "$tmp/out" -maxdepth 1 -name "quorvane_${version}_*.deb")
if [ -z "$deb" ] || [ "$(wc -l <<<"$deb")" -ne 1 ]; then
  cat "$tmp/cpack.log"
  echo "FAIL: expected one quorvane_${version}_*.deb, found: ${deb:-none}"
  exit 1
fi

# Lintian only advises against root (a CI container); that is no finding.
root_flag=()
[ "$(id -u)" -eq 0 ] && root_flag=(--allow-root)
lintian "${root_flag[@]}" --fail-on error --display-info --tag-display-limit 0 "$deb" \
  >"$tmp/lintian.log" 2>&1
status=$?
cat "$tmp/lintian.log"
if [ "$status" -ne 0 ] || grep -q '^E: ' "$tmp/lintian.log"; then
  echo "FAIL: lintian found errors in $(basename "$deb") (exit status $status)"
  exit 1
fi
echo "lintian accepts $(basename "$deb"): $(grep -c '^W: ' "$tmp/lintian.log") warning(s), $(grep -c '^I: ' "$tmp/lintian.log") note(s)"
