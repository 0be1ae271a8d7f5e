#!/usr/bin/env bash
# Starts (and warms) or stops the persistent Wine server of a test run. Wine's
# own processes get no inherited output streams, or CTest would wait on them.
set -u
export WINEDEBUG=-all
: "${WINEPREFIX:?set WINEPREFIX to the prefix in the build tree}"
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
    fi
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    echo "wine server ready for $WINEPREFIX"
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    echo "wine server stopped"
    ;;
esac
exit 0
