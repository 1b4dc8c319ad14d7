#!/usr/bin/env bash
# Sets up, builds and runs the demo game.   scripts/demo.sh [BUILD_DIR]
# With a display ($DISPLAY set) the game opens its window; without one it runs
# headless under Xvfb for a fixed number of frames and writes screenshots and
# its log to the folder it names at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
bash "$here/scripts/build.sh" "$build"
build=$(cd "$build" && pwd)

game=$build/demo/game
out=$build/demo/output
rm -rf "$game" "$out"
mkdir -p "$game" "$out"

state=$build/demo/harness
had_display=${DISPLAY:-}
bash "$here/tests/harness/wine-env.sh" start "$state" >/dev/null
trap 'bash "$here/tests/harness/wine-env.sh" stop "$state" >/dev/null' EXIT
# shellcheck disable=SC1091
. "$state/env.sh"
[ -n "$had_display" ] && export DISPLAY=$had_display
export LC_ALL=ja_JP.UTF-8 TZ=UTC

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# The demo game is made by a tool from the fixture builders.
timeout 120 wine "$build/bin/mkdemo.exe" "$(winpath "$game")" "$(winpath "$build/bin")"

if [ -n "$had_display" ]; then
  echo "demo: running the game in a window; close it to end"
  (cd "$game" && KIV_LOG="$(winpath "$out/kiv.log")" wine ./kestrav.exe)
else
  echo "demo: no display, running headless for 600 frames"
  (cd "$game" && KIV_HEADLESS=1 KIV_CLOCK=virtual KIV_MAX_FRAMES=600 KIV_SEED=1 \
      KIV_LOG="$(winpath "$out/kiv.log")" KIV_DUMP_FRAMES="$(winpath "$out")" \
      KIV_DUMP_AT=1,30,120,300,599 timeout 300 wine ./kestrav.exe) || true
fi
echo "demo: screenshots and log in $out"
ls "$out"
