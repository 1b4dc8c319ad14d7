#!/usr/bin/env bash
# Runs one test executable under the harness's Wine.
#   wine-run.sh STATE_DIR CODEPAGE EXE [ARGS...]
# CODEPAGE 932 runs with a Japanese locale, 936 with a Simplified-Chinese one.
set -u
state=$1; codepage=$2; exe=$3; shift 3
if [ ! -f "$state/env.sh" ]; then
  echo "harness not started (run ctest, which starts it first)" >&2; exit 1
fi
# The scratch folder reaches the tests as a Windows path: a relative state
# folder would make it drive-relative ("Z:harness\..."), a name that file
# opens through the engine refuse.
state=$(cd "$state" && pwd)
# shellcheck disable=SC1091
. "$state/env.sh"
case "$codepage" in
  932) export LC_ALL=ja_JP.UTF-8 ;;
  936) export LC_ALL=zh_CN.UTF-8 ;;
  *)   export LC_ALL=C.UTF-8 ;;
esac
export TZ=UTC
export KESTRAV_HARNESS_STATE=$state
# Each test executable has its own scratch folder, emptied before it runs.
scratch=$state/scratch/$(basename "$exe" .exe)
rm -rf "$scratch"; mkdir -p "$scratch"
win=${scratch//\//\\}
export KESTRAV_TEST_SCRATCH="Z:$win"
exec timeout --kill-after=10 "${KESTRAV_TEST_TIMEOUT:-580}" wine "$exe" "$@"
