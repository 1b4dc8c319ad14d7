#!/usr/bin/env bash
# Sets up, builds and runs every test: the source format, the cross build's
# tests under Wine, then the native check of the platform-free code.
#   scripts/test.sh [BUILD_DIR]
# On a host that cannot run 32-bit x86 programs (setup says so) only what
# needs no Wine runs; the Wine tests are listed as skipped, never as passed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
# A format slip fails the run, but only after every test has had its say.
format=0
bash "$here/scripts/format-check.sh" || format=1
bash "$here/scripts/build.sh" "$build"
build=$(cd "$build" && pwd)

if [ "$(head -n 1 "$build/host-ia32")" != yes ]; then
  rc=0
  (cd "$build" && ctest --output-on-failure -LE wine --timeout 900) || rc=1
  bash "$here/scripts/native-check.sh" "$build/native" || rc=1
  mapfile -t skipped < <(cd "$build" && ctest -N -L wine | sed -n 's/^ *Test *#[0-9]*: *//p' | grep -v '^harness_')
  echo
  tail -n +2 "$build/host-ia32" | sed 's/^/test: /'
  echo "test: SKIPPED, not run: ${#skipped[@]} Wine tests (${skipped[*]})"
  if [ $rc = 0 ]; then
    echo "test: everything that could run here passed"
  else
    echo "test: FAILED: a test that runs without Wine failed (see above)"
  fi
  [ $format = 0 ] || rc=1
  exit $rc
fi

(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
bash "$here/scripts/native-check.sh" "$build/native"
# The path above, as a host without 32-bit support takes it.
timeout 900 bash "$here/tests/scripts/no-ia32-test.sh" "$build"
exit $format
