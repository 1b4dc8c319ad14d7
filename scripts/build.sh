#!/usr/bin/env bash
# Configures (once) and builds everything.   scripts/build.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAV_DEPS_PREFIX="${KESTRAV_DEPS:-$build/deps}/prefix"
fi
cmake --build "$build" -j "$(nproc)"
