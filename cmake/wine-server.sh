#!/usr/bin/env bash
# Starts (and warms) or stops the persistent Wine server of a test run. Wine's
# own processes get no inherited output streams, or CTest would wait on them.
set -u
export WINEDEBUG=-all
: "${WINEPREFIX:?set WINEPREFIX to the prefix in the build tree}"
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # The persistent server comes first. `wineserver -p` does not take over
    # a server already running for the prefix (it exits), and any other
    # server, such as the one a first `wineboot -i` starts, ends seconds
    # after its last process: then every test boots Wine's services anew,
    # they inherit the test's output streams and hold them open, and a
    # fault while they start or stop lands in the launcher's stderr.
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
      wineserver -k </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      wineserver -p </dev/null >/dev/null 2>&1
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
    fi
    wine wineboot </dev/null >/dev/null 2>&1
    echo "wine server ready for $WINEPREFIX"
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    echo "wine server stopped"
    ;;
esac
exit 0
