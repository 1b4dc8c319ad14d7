#!/usr/bin/env bash
# Builds the platform-free code natively under ASan and UBSan and runs its
# unit tests and a short fixed fuzz run of every reader.
#   scripts/native-check.sh [BUILD_DIR]      (default: build/native)
# clang is used when present (the fuzz targets are then libFuzzer binaries),
# else the host g++ (the same targets under a replay driver). CC and CXX, when
# set, choose for themselves.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}

if [ -z "${CXX:-}" ]; then
  if command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1; then
    export CC=clang CXX=clang++
  else
    export CC=gcc CXX=g++
  fi
fi

# A folder configured with another compiler starts again.
if [ -f "$build/CMakeCache.txt" ]; then
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ "$have" = "$(command -v "$CXX" || echo "$CXX")" ] || rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here/native" -B "$build" -G Ninja ${KESTRAV_WERROR:+-DKESTRAV_WERROR=$KESTRAV_WERROR}
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
