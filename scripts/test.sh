#!/usr/bin/env bash
# Sets up, builds and runs every test: the cross build's under Wine, then the
# native check of the platform-free code.   scripts/test.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
bash "$here/scripts/build.sh" "$build"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
bash "$here/scripts/native-check.sh" "$build/native"
