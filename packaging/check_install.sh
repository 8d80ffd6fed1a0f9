#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what lands there:
# executables, desktop entry, icons and AppStream metadata, and that the
# validators accept the entry and the metadata.
# Usage: check_install.sh BUILD_DIR VERSION [--with-batch]
set -uo pipefail

build=${1:?build directory}
version=${2:?project version}
with_batch=${3:-}
app_id=io.quorvane.Quorvane

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "${CMAKE:-cmake}" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
prefix=$tmp/prefix

# Every installed file must land under the prefix, or the package would carry
# paths that ignore /usr.
while IFS= read -r path; do
  case $path in
    "$prefix"/*) ;;
    *) fail "installed outside the prefix: $path" ;;
  esac
done < <(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$tmp/install.log")

executables=(quorvane)
[ "$with_batch" = --with-batch ] && executables+=(quorvane-batch)
for exe in "${executables[@]}"; do
  [ -x "$prefix/bin/$exe" ] || fail "missing executable bin/$exe"
done

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
for f in "$desktop" "$metainfo" "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -s "$f" ] || fail "missing ${f#"$prefix"/}"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if [ ! -s "$png" ]; then
    fail "missing ${png#"$prefix"/}"
  elif ! file -b "$png" | grep -q "^PNG image data, $size x $size,"; then
    fail "${png#"$prefix"/} is not a ${size}x${size} PNG: $(file -b "$png")"
  fi
done

if [ -s "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  # The menu finds the icon and the program by these names.
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ "$icon" = "$app_id" ] || fail "desktop Icon=$icon is not the installed icon $app_id"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  [ "$exec_line" = quorvane ] || fail "desktop Exec=$exec_line, expected plain quorvane"
fi

if [ -s "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "metainfo launchable does not name $app_id.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" \
    || fail "metainfo has no release $version"
  grep -q "@[A-Z_]*@" "$metainfo" && fail "metainfo has unexpanded @VARIABLES@"
fi

if [ "$with_batch" = --with-batch ] && [ -x "$prefix/bin/quorvane-batch" ]; then
  out=$(PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen quorvane-batch --version 2>&1) \
    || fail "installed quorvane-batch --version exited non-zero: $out"
  case $out in
    *"$version"*) ;;
    *) fail "quorvane-batch --version printed '$out', not $version" ;;
  esac
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree is complete and valid"
