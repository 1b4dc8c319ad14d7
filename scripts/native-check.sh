#!/usr/bin/env bash
# Builds the platform-free code natively under ASan and UBSan and runs its
# unit tests and a short fixed fuzz run of every reader; then the same for
# the script machine, which is 32-bit by design and builds as i686 code (in
# BUILD_DIR/i686), skipped with a message on a host that cannot run that.
#   scripts/native-check.sh [BUILD_DIR]      (default: build/native)
# clang is used when it can (the fuzz targets then also run as libFuzzer
# binaries), else the host g++ (the fuzz targets under the replay driver
# only). CC and CXX, when set, choose instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
source "$here/scripts/host-ia32.sh"

# A compiler counts when it links a program with the sanitizers (clang
# needs its runtime package for that).
links_sanitized() { # compiler [flags...]
  local out
  out=$(mktemp -d)
  echo 'int main() { return 0; }' >"$out/t.cpp"
  local rc=0
  "$@" -fsanitize=address,undefined "$out/t.cpp" -o "$out/t" >/dev/null 2>&1 || rc=1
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
configure() { # dir [cmake args...]
  local dir=$1; shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    if ! grep -qx 'CMAKE_PROJECT_NAME:STATIC=kestrav_native' "$dir/CMakeCache.txt"; then
      echo "native-check: $dir holds another CMake build; give another folder" >&2
      exit 1
    fi
    local have
    have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    [ "$have" = "$(command -v "$CXX" || echo "$CXX")" ] || rm -rf "$dir"
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$here/native" -B "$dir" -G Ninja ${KESTRAV_WERROR:+-DKESTRAV_WERROR=$KESTRAV_WERROR} "$@"
  fi
}
rc=0
configure "$build"
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || rc=1

i686=$build/i686
if ! host_runs_ia32 "$build"; then
  host_ia32_message | sed 's/^/native-check: /'
  echo "native-check: SKIPPED, not run: the i686 build of the script machine (machine_tests and its fuzz targets)"
  exit $rc
fi
if ! links_sanitized "$CXX" -m32; then
  echo "native-check: $CXX cannot link 32-bit programs with the sanitizers (the multilib C and C++" \
       "runtimes and the compiler's i386 sanitizer runtimes are missing; scripts/setup.sh installs them)" >&2
  exit 1
fi
configure "$i686" -DKESTRAV_NATIVE_I686=ON
cmake --build "$i686" -j "$(nproc)"
(cd "$i686" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || rc=1
exit $rc
