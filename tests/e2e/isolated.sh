#!/usr/bin/env bash
# Runs a command in a private network namespace whose only interface is a
# loopback of its own, so a test's servers can take fixed ports (the launcher
# under test has its CDN's URL built in) and nothing can leave the machine.
# Without the rights to make one, runs the command as it is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec "$@"
