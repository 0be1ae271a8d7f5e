#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's prefix (set by the
# caller in WINEPREFIX) and without Wine's debug chatter.
#
# Rarely, Wine fails before the program starts: a status but no output, in
# about 10 ms, where the shortest real run takes some 200 ms. Such a start
# is tried once more; a program that ran, failing or not, is never repeated.
export WINEDEBUG=${WINEDEBUG:--all}
began=${EPOCHREALTIME/./}
wine "$@"
status=$?
if [ "$status" -ne 0 ] && [ $(( ${EPOCHREALTIME/./} - began )) -lt 100000 ]; then
  echo "wine-run: Wine failed in under 100 ms before the program started (status $status); starting it again" >&2
  wine "$@"
  status=$?
fi
exit "$status"
