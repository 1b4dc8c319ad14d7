#!/usr/bin/env bash
# Sets up, builds and runs the demo game.   scripts/demo.sh [BUILD_DIR]
# With a display ($DISPLAY set) the game opens its window; without one it runs
# headless under Xvfb for a fixed number of frames and writes screenshots and
# its log to the folder it names at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
build=$(cd "$build" && pwd)
if [ "$(head -n 1 "$build/host-ia32")" != yes ]; then
  tail -n +2 "$build/host-ia32" | sed 's/^/demo: /' >&2
  echo "demo: stopped: the demo game needs Wine, which cannot run here" >&2
  exit 2
fi
bash "$here/scripts/build.sh" "$build"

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
  (cd "$game" && KIV_DEBUG=1 KIV_LOG="$(winpath "$out/kiv.log")" wine ./kestrav.exe) || true
else
  echo "demo: no display, running headless under Xvfb for 560 frames"
  # The day scene fades in; from frame 33 the first line types itself out
  # over 2 s: the screenshots show it half way (frame 96) and complete (170);
  # a click at 175 brings the second line (complete at 250), a click at 260
  # lets the script go on to the dice; from frame 327 evening falls over a
  # second: half way at 358 the two backgrounds are crossfading and the
  # character is being wiped to the other one, and at 400 it is evening.
  printf '# frame: input\n175: push=0x800000 mouse=640,600\n260: push=0x800000 mouse=640,600\n' >"$out/input.txt"
  # The launcher places the harness's answerer into the game, so that the
  # first-start dialog and any message box are answered and recorded.
  (cd "$game" && KESTRAV_FIRST_START_ANSWER=0 KESTRAV_MSGBOX_LOG="$(winpath "$out/boxes.log")" \
      KIV_DEBUG=1 KIV_HEADLESS=1 KIV_CLOCK=virtual KIV_MAX_FRAMES=560 KIV_SEED=1 \
      KIV_INPUT="$(winpath "$out/input.txt")" \
      KIV_LOG="$(winpath "$out/kiv.log")" KIV_DUMP_FRAMES="$(winpath "$out")" KIV_DUMP_AT=1,96,170,250,358,400 \
      timeout 300 wine "$build/bin/launcher.exe" --dll "$(winpath "$build/bin/kestrav_test_inject.dll")" \
        -- kestrav.exe) || echo "demo: the game ended with code $?"
  # The log is Shift-JIS, as the game writes it.
  echo "demo: the game's log:"
  iconv -f CP932 -t UTF-8 "$out/kiv.log" 2>/dev/null | sed 's/^/  /' | head -40 || true
fi
# The engine's compositor on its own: a picture, blending, rotation and text.
mkdir -p "$out/engine"
if [ -n "$had_display" ]; then
  echo "demo: the engine showcase in a window; close it to end"
  wine "$build/bin/kivshow.exe" "$(winpath "$out/engine")" || true
else
  KIV_HEADLESS=1 KIV_CLOCK=virtual KIV_MAX_FRAMES=120 KIV_LOG="$(winpath "$out/engine/kiv.log")" \
    KIV_DUMP_FRAMES="$(winpath "$out/engine")" KIV_DUMP_AT=30,90 \
    timeout 120 wine "$build/bin/kivshow.exe" "$(winpath "$out/engine")" || echo "demo: the showcase ended with code $?"
fi
echo "demo: screenshots and log in $out"
ls "$out" "$out/engine"
