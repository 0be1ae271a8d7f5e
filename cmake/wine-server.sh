#!/usr/bin/env bash
# Starts (and warms) or stops the persistent Wine server of a test run, for
# the prefix in WINEPREFIX (and the X display in DISPLAY, if any).
#
# Every Wine process of the run is then an ordinary client of one booted
# server. Wine's own processes (its services and the desktop's explorer) are
# started here, once, with no inherited output streams: a process that
# starts one of them passes it its own streams, so it would hold a test's
# pipes open, and a fault of its own would land in the test's stderr.
set -u
export WINEDEBUG=-all
: "${WINEPREFIX:?set WINEPREFIX to the prefix in the build tree}"
quiet() { "$@" </dev/null >/dev/null 2>&1; }
keeper_ready=$WINEPREFIX/desktop-keeper.ready
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # A new prefix is made under a server of its own. `wineserver -p` does
    # not take over a server still running for the prefix (it exits), so
    # that one, or one a killed run left behind, is ended first.
    [ -f "$WINEPREFIX/system.reg" ] || { quiet wineboot -i; quiet wineserver -w; }
    quiet wineserver -k
    quiet wineserver -w
    quiet wineserver -p || { echo "wineserver -p failed for $WINEPREFIX"; exit 1; }
    quiet wine wineboot
    # The desktop's explorer ends a second after the last program using the
    # desktop, and the next program starts it again. A console that waits
    # for ever on a FIFO it holds both ends of keeps it in use.
    rm -f "$WINEPREFIX/desktop-keeper" "$keeper_ready"
    mkfifo "$WINEPREFIX/desktop-keeper"
    setsid wine cmd /k "echo ready>Z:${keeper_ready//\//\\}" <>"$WINEPREFIX/desktop-keeper" >/dev/null 2>&1 &
    for _ in $(seq 300); do
      [ -f "$keeper_ready" ] && break
      sleep 0.1
    done
    [ -f "$keeper_ready" ] || { echo "the desktop keeper did not start for $WINEPREFIX"; exit 1; }
    # A program with a window brings the desktop up, explorer with it.
    quiet wine rundll32 user32.dll,GetDesktopWindow
    echo "wine server ready for $WINEPREFIX"
    ;;
  stop)
    quiet wineserver -k
    rm -f "$WINEPREFIX/desktop-keeper" "$keeper_ready"
    echo "wine server stopped"
    ;;
esac
exit 0
