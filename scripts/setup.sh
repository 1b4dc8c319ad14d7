#!/usr/bin/env bash
# Installs what the build and the tests need, then cross-builds the third-party
# libraries into a prefix outside the source tree. Safe to run again: it does
# nothing that is already done.
#
#   scripts/setup.sh [BUILD_DIR]      (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo "$@"; else
      echo "setup: '$*' needs root" >&2; exit 1; fi
  else "$@"; fi
}

packages=(
  cmake make ninja-build dpkg-dev xvfb xauth locales
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  googletest
  g++ clang libclang-rt-dev clang-format
  g++-multilib
  libzstd-dev liblz4-dev libcjson-dev
  fonts-ipafont-gothic fonts-wqy-zenhei
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

updated=0
apt_update() { [ $updated = 1 ] || { need_root apt-get update -qq; updated=1; }; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_root dpkg --add-architecture i386
  fi
  apt_update
  need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# deb-src entry for the configured suites, so that the libraries without a
# mingw package can be built from Debian's own sources.
src_list=/etc/apt/sources.list.d/kestrav-deb-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ \
   && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | need_root tee "$src_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | need_root tee /etc/apt/sources.list.d/kestrav-deb-src.list >/dev/null
    touch "$src_list"
  fi
  updated=0
fi

deps=${KESTRAV_DEPS:-$build/deps}
mkdir -p "$deps"; deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
mkdir -p "$deps/src" "$prefix"
toolchain=$here/cmake/toolchain-i686-w64-mingw32.cmake
jobs=$(nproc)

fetch_source() { # package -> echoes the unpacked folder
  local pkg=$1 dir
  dir=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -n1)
  if [ -z "$dir" ]; then
    apt_update
    # The newest source first; a suite's own when a mirror lacks the update.
    local ok=0 suite
    for suite in "" $(grep -hE '^Suites:' /etc/apt/sources.list.d/*.sources 2>/dev/null | sed 's/^Suites://'); do
      if (cd "$deps/src" && apt-get source -qq "$pkg${suite:+/$suite}" >"$deps/src/$pkg.log" 2>&1); then
        ok=1; break; fi
    done
    [ $ok = 1 ] || { echo "setup: apt-get source $pkg failed (see $deps/src/$pkg.log)" >&2; exit 1; }
    dir=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -n1)
  fi
  echo "$dir"
}

cross_cmake() { # name source-dir [cmake args...]
  local name=$1 srcdir=$2; shift 2
  local stamp=$deps/$name.stamp
  [ -f "$stamp" ] && return 0
  echo "setup: building $name for i686-w64-mingw32"
  rm -rf "$deps/build-$name"
  cmake -S "$srcdir" -B "$deps/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POLICY_DEFAULT_CMP0077=NEW "$@" \
    >"$deps/$name.log" 2>&1 || { tail -40 "$deps/$name.log"; exit 1; }
  cmake --build "$deps/build-$name" -j "$jobs" >>"$deps/$name.log" 2>&1 \
    || { tail -40 "$deps/$name.log"; exit 1; }
  cmake --install "$deps/build-$name" >>"$deps/$name.log" 2>&1 \
    || { tail -40 "$deps/$name.log"; exit 1; }
  touch "$stamp"
}

cjson=$(fetch_source cjson)
cross_cmake cjson "$cjson" -DBUILD_SHARED_LIBS=OFF -DBUILD_SHARED_AND_STATIC_LIBS=OFF \
  -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
  -DENABLE_TARGET_EXPORT=OFF

zstd=$(fetch_source libzstd)
cross_cmake zstd "$zstd/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF

lz4=$(fetch_source lz4)
cross_cmake lz4 "$lz4/build/cmake" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF

# Ogg Vorbis for the engine's sound output. The cross toolchain searches
# only its own root, so libvorbis is told where libogg went.
ogg=$(fetch_source libogg)
cross_cmake ogg "$ogg" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF

vorbis=$(fetch_source libvorbis)
cross_cmake vorbis "$vorbis" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"

cross_cmake googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
  -Dgtest_disable_pthreads=OFF

# Japanese and Chinese locales give Wine its ANSI code pages 932 and 936.
for loc in ja_JP.UTF-8 zh_CN.UTF-8; do
  if ! locale -a 2>/dev/null | grep -qix "${loc/UTF-8/utf8}"; then
    name=${loc%%.*}
    need_root sed -i "s/^# *\($name.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen || echo "$name.UTF-8 UTF-8" | need_root tee -a /etc/locale.gen >/dev/null
    need_root locale-gen >/dev/null
  fi
done

# Wine runs the game, the engine and their tests as 32-bit x86 code, and some
# hosts cannot run that at all (a kernel without IA-32 emulation, or no x86
# processor). Checked once here (scripts/host-ia32.sh, which the native
# check shares); test.sh and demo.sh read the answer from $build/host-ia32:
# "yes", or "no" followed by the message to show.
source "$here/scripts/host-ia32.sh"
if host_runs_ia32 "$build"; then
  echo yes >"$build/host-ia32"
else
  { echo no; host_ia32_message; } >"$build/host-ia32"
  tail -n +2 "$build/host-ia32" | sed 's/^/setup: /'
fi

echo "setup: ready (third-party prefix $prefix)"
