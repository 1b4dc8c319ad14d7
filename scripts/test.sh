#!/usr/bin/env bash
# Sets up, builds and runs every test: the source format, the cross build's
# tests under Wine, then the native check of the platform-free code.
#   scripts/test.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
# A format slip fails the run, but only after every test has had its say.
format=0
bash "$here/scripts/format-check.sh" || format=1
bash "$here/scripts/build.sh" "$build"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
bash "$here/scripts/native-check.sh" "$build/native"
exit $format
