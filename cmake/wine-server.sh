#!/usr/bin/env bash
# Starts (and warms) or stops the persistent Wine server of a test run.
set -eu
export WINEDEBUG=-all
: "${WINEPREFIX:?WINEPREFIX must name the build tree's prefix}"
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -p
    wine wineboot >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k || true
    ;;
esac
