#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what lands there:
# executables, manual pages, copyright and changelog, desktop entries, icons
# and AppStream metadata, and that the validators accept the entries, the
# metadata and the pages.
# Usage: check_install.sh BUILD_DIR VERSION [--with-batch]
set -uo pipefail

build=${1:?build directory}
version=${2:?project version}
with_batch=${3:-}
app_id=io.quorvane.Quorvane
check_app_id=io.quorvane.QuorvaneCheck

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

executables=(quorvane quorvane-check)
[ "$with_batch" = --with-batch ] && executables+=(quorvane-batch)
for exe in "${executables[@]}"; do
  [ -x "$prefix/bin/$exe" ] || fail "missing executable bin/$exe"
done

# What Debian asks for besides the programs: a manual page for each, the
# copyright file and the changelog, whose latest entry is this version.
doc=$prefix/share/doc/quorvane
for exe in "${executables[@]}"; do
  page=$prefix/share/man/man1/$exe.1.gz
  if [ ! -s "$page" ]; then
    fail "missing share/man/man1/$exe.1.gz"
    continue
  fi
  # The formatter's complaints, as lintian collects them, at a common width.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports on $exe.1: $warnings"
done
if [ ! -s "$doc/copyright" ]; then
  fail "missing share/doc/quorvane/copyright"
else
  head -n1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    || fail "copyright is not in the machine-readable format"
  grep -q '^License: MIT$' "$doc/copyright" || fail "copyright names no MIT licence"
fi
if [ ! -s "$doc/changelog.gz" ]; then
  fail "missing share/doc/quorvane/changelog.gz"
else
  latest=$(gzip -dc "$doc/changelog.gz" | head -n1)
  case $latest in
    "quorvane ($version) "*) ;;
    *) fail "changelog's latest entry '$latest' is not version $version" ;;
  esac
fi

desktop=$prefix/share/applications/$app_id.desktop
check_desktop=$prefix/share/applications/$check_app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
for f in "$desktop" "$check_desktop" "$metainfo" "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"; do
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

# Each entry with the command line it must start: the converter takes no
# file; the check takes the one folder (or file in it) a file manager hands over.
for entry in "$desktop:quorvane" "$check_desktop:quorvane-check %f"; do
  file=${entry%%:*}
  expected_exec=${entry#*:}
  [ -s "$file" ] || continue
  desktop-file-validate "$file" || fail "desktop-file-validate ${file##*/}"
  # The menu finds the icon and the program by these names.
  icon=$(sed -n 's/^Icon=//p' "$file")
  [ "$icon" = "$app_id" ] || fail "${file##*/} Icon=$icon is not the installed icon $app_id"
  exec_line=$(sed -n 's/^Exec=//p' "$file")
  [ "$exec_line" = "$expected_exec" ] || fail "${file##*/} Exec=$exec_line, expected $expected_exec"
  program=${exec_line%% *}
  [ -x "$prefix/bin/$program" ] || fail "${file##*/} starts $program, which is not installed"
done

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

if [ -x "$prefix/bin/quorvane-check" ]; then
  out=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/quorvane-check" --version 2>&1) \
    || fail "installed quorvane-check --version exited non-zero: $out"
  case $out in
    *"$version"*) ;;
    *) fail "quorvane-check --version printed '$out', not $version" ;;
  esac
  # The help names the program as a person types it, wherever it lies.
  out=$("$prefix/bin/quorvane-check" --help 2>&1 | head -1)
  [ "$out" = "Usage: quorvane-check [options] [folder]" ] ||
    fail "quorvane-check --help begins '$out'"
  out=$("$prefix/bin/quorvane-check" --colour 2>&1)
  status=$?
  [ "$status" -eq 2 ] && [ "${out%%$'\n'*}" = "quorvane-check: unknown option '--colour'" ] ||
    fail "quorvane-check --colour exited $status with '$out'"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree is complete and valid"
