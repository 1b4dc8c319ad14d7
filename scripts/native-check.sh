#!/usr/bin/env bash
# Builds the platform-free code natively under ASan and UBSan and runs its
# unit tests and a short fixed fuzz run of every reader.
#   scripts/native-check.sh [BUILD_DIR]      (default: build/native)
# clang is used when it can (the fuzz targets then also run as libFuzzer
# binaries), else the host g++ (the fuzz targets under the replay driver
# only). CC and CXX, when set, choose instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}

# A compiler counts when it links a program with the sanitizers (clang
# needs its runtime package for that).
links_sanitized() {
  local out
  out=$(mktemp -d)
  echo 'int main() { return 0; }' >"$out/t.cpp"
  local rc=0
  "$1" -fsanitize=address,undefined "$out/t.cpp" -o "$out/t" >/dev/null 2>&1 || rc=1
  rm -rf "$out"
  return $rc
}
if [ -z "${CXX:-}" ]; then
  if command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1 && links_sanitized clang++; then
    export CC=clang CXX=clang++
  elif command -v g++ >/dev/null 2>&1 && links_sanitized g++; then
    export CC=gcc CXX=g++
  else
    echo "native-check: no host compiler links with -fsanitize=address,undefined" \
         "(install g++, or clang and libclang-rt-dev)" >&2
    exit 1
  fi
fi
echo "native-check: $CXX"

# A native folder configured with another compiler starts again; any other
# CMake folder is left alone.
if [ -f "$build/CMakeCache.txt" ]; then
  if ! grep -qx 'CMAKE_PROJECT_NAME:STATIC=kestrav_native' "$build/CMakeCache.txt"; then
    echo "native-check: $build holds another CMake build; give another folder" >&2
    exit 1
  fi
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ "$have" = "$(command -v "$CXX" || echo "$CXX")" ] || rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here/native" -B "$build" -G Ninja ${KESTRAV_WERROR:+-DKESTRAV_WERROR=$KESTRAV_WERROR}
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
