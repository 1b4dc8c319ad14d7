#!/usr/bin/env bash
# Starts or stops the test environment: a throwaway Wine prefix under the
# build folder, a persistent wineserver and an Xvfb display.
#   wine-env.sh start|stop STATE_DIR
# Everything the background processes print goes to files in STATE_DIR, never
# to the caller's pipes: ctest would otherwise wait for them forever.
set -u
action=$1
state=$2
mkdir -p "$state"
state=$(cd "$state" && pwd)
export WINEPREFIX=$state/prefix
export WINEDEBUG=-all
# No add-on installers, and no debugger that would wait on a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win32

stop() {
  if [ -f "$state/env.sh" ]; then
    # shellcheck disable=SC1091
    . "$state/env.sh"
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "${KESTRAV_XVFB_PID:-}" ]; then kill "$KESTRAV_XVFB_PID" >/dev/null 2>&1 || true; fi
    rm -f "$state/env.sh"
  fi
}

case "$action" in
  start)
    stop
    # A free display number: no lock file and no socket.
    n=90
    while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
    setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp \
      </dev/null >"$state/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    export DISPLAY=:$n
    cat >"$state/env.sh" <<ENV
export WINEPREFIX='$WINEPREFIX'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
export WINEARCH=win32
export DISPLAY=':$n'
KESTRAV_XVFB_PID=$xvfb_pid
ENV
    # A persistent server first, so that each test's wine need not start one.
    setsid wineserver -p </dev/null >"$state/wineserver.log" 2>&1
    # Booting a new prefix takes a while; a booted one returns at once.
    timeout 240 setsid wineboot -i </dev/null >"$state/wineboot.log" 2>&1
    rc=$?
    if [ $rc -ne 0 ]; then echo "wineboot failed ($rc), see $state/wineboot.log"; exit 1; fi
    echo "harness ready: DISPLAY=:$n WINEPREFIX=$WINEPREFIX"
    ;;
  stop)
    stop
    echo "harness stopped"
    ;;
  *) echo "usage: wine-env.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
