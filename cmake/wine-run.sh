#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's prefix (set by the
# caller in WINEPREFIX) and without Wine's debug chatter.
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
