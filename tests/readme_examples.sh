#!/usr/bin/env bash
# Runs every quorvane-batch example of the README as it is written, with
# ~/artwork/<name> a folder of six files of the bench corpus and the built
# quorvane-batch first on the PATH, and checks what the README says of it:
# the exit status, where the outputs land, what the log and the check say.
# An example that this script has no expectation for fails it, so that the
# README and this script change together.
# Usage: readme_examples.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

source_dir=${1:?source directory}
build_dir=${2:?build directory}
readme=$source_dir/README.md

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_STATE_HOME=$HOME/.local/state
export PATH=$build_dir/batch:$PATH
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A typical folder: icons of three collections, flags and a face.
corpus=(mdi-heart.svg tabler-star.svg tabler-map-pin.svg flagicons-mx.svg
  openmoji-1F630.svg openmoji-1F4C6.svg)
for folder in spring icons logos; do
  mkdir -p "$HOME/artwork/$folder"
  for name in "${corpus[@]}"; do
    cp "$source_dir/bench/data/$name" "$HOME/artwork/$folder/"
  done
done

# The pixel size of a PNG or JPEG, as file(1) reads it.
pixel_size() {
  file -b "$1" | grep -oE '[0-9]+ ?x ?[0-9]+' | tail -1 | tr -d ' '
}

# Checks one example after it ran: $1 the command, $2 its exit status, $3 the
# file holding its standard output.
check_example() {
  local command=$1 status=$2 out=$3
  local art=$HOME/artwork
  case $command in
    *"--all --scale 2 ~/artwork/spring > spring.log")
      [ "$status" -eq 0 ] || fail "exit status $status: $command"
      grep -qx 'All conversions completed successfully!' "$work/run/spring.log" ||
        fail "spring.log does not end the run successfully"
      for platform in Shutterstock Vectorstock PNGTree Dreamstime AdobeStock Canva MiriCanvas Desainstock; do
        [ -d "$art/spring/Microstock_Ready/$platform" ] || fail "no $platform folder for --all"
      done
      ;;
    *"--platform desainstock,canva --square --scale 3 --progress ~/artwork/icons")
      [ "$status" -eq 0 ] || fail "exit status $status: $command"
      local images
      images=$(find "$art/icons/Microstock_Ready" -name '*.png' -o -name '*.jpg' | sort)
      [ -n "$images" ] || fail "no PNG or JPEG for Desainstock and Canva"
      while IFS= read -r image; do
        [ -n "$image" ] || continue
        [ "$(pixel_size "$image")" = 3000x3000 ] ||
          fail "$image is $(pixel_size "$image"), not 3000 x 3000"
      done <<<"$images"
      ;;
    *"--platform adobestock --platform miricanvas ~/artwork/logos | grep '^Created cropped SVG'")
      [ "$status" -eq 0 ] || fail "exit status $status (no file was cropped): $command"
      if grep -v '^Created cropped SVG using Inkscape: ' "$out"; then
        fail "the listing holds lines of files that were not cropped"
      fi
      [ "$(wc -l <"$out")" -eq ${#corpus[@]} ] || fail "expected ${#corpus[@]} cropped files"
      ;;
    *"--check --platform "*)
      [ "$status" -eq 0 ] || fail "the check's example refuses files of a typical folder (exit status $status)"
      ;;
    *"--upload --dry-run ~/artwork/spring")
      # Icons at scale 2 are too small for some platforms: the plan says
      # which would stay and why, and the status is the check's refusal.
      [ "$status" -eq 3 ] || fail "exit status $status, not 3: $command"
      grep -q '^=== Upload (dry run: nothing is sent) ===$' "$out" || fail "no dry-run plan"
      grep -q '^  would skip .*: the check refuses it: ' "$out" || fail "no refusal in the plan"
      ;;
    *"--upload ~/artwork/spring")
      # Run without a network: the refused files stay, nothing is sent.
      [ "$status" -eq 3 ] || fail "exit status $status, not 3: $command"
      grep -q '^Upload: 0 sent, ' "$out" || fail "no upload summary"
      ;;
    *)
      fail "no expectation for the README's example: $command"
      ;;
  esac
}

# The examples: the lines of the README's sh blocks that run quorvane-batch,
# without the synopsis (which has brackets) and comments.
mapfile -t examples < <(awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$readme" |
  grep -E '(^|[[:space:]])quorvane-batch ' | grep -v '^[[:space:]]*#' | grep -v ' \[--')
[ ${#examples[@]} -ge 5 ] || fail "found only ${#examples[@]} examples in $readme"

mkdir -p "$work/run"
for command in "${examples[@]}"; do
  # A real upload would talk to the platforms' servers: it runs only where
  # it can have no network at all.
  isolate=()
  case $command in
    *--dry-run*) ;;
    *--upload*)
      if ! unshare -n true 2>/dev/null; then
        echo "not run (no network namespace to run a real upload in): $command"
        continue
      fi
      isolate=(unshare -n)
      ;;
  esac
  echo "example: $command"
  # ~ in the README's own text resolves to the prepared HOME.
  (cd "$work/run" && "${isolate[@]}" bash -c "set -o pipefail; $command" >"$work/out" 2>"$work/err")
  status=$?
  if [ -s "$work/err" ] && [ "$status" -ne 0 ]; then
    sed 's/^/  stderr: /' "$work/err" | head -5
  fi
  # Every non-zero status says why on standard error, in a line of its own.
  if [ "$status" -ne 0 ] && ! grep -q '^quorvane-batch: ' "$work/err"; then
    fail "exit status $status with no reason on standard error: $command"
  fi
  check_example "$command" "$status" "$work/out"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every README example ran as the README says"
