"""Running a program so that it trusts the throwaway CA, with no test code in
the program: a private mount namespace in which the system CA bundle with the
CA appended is bind-mounted over the system bundle. libcurl and Wine's crypt32
both read that file, so the Linux program and the .exe see the same roots.
Needs root (CI runs as root).
"""
import functools
import os
import subprocess
import unittest

from .pki import SYSTEM_BUNDLE, pki

_MOUNT_AND_EXEC = 'mount --bind "$0" ' + SYSTEM_BUNDLE + ' && exec "$@"'


@functools.cache
def _namespace_problem():
    if os.geteuid() != 0:
        return "needs root for unshare and mount (CI runs as root)"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        return "cannot make a private mount namespace: " + probe.stderr.strip()
    return None


def require_root():
    """Skips the calling test when the namespace trick is not available here."""
    problem = _namespace_problem()
    if problem:
        raise unittest.SkipTest(problem)


def trusted_command(cmd):
    """The argument list that runs `cmd` inside the trusting namespace."""
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", _MOUNT_AND_EXEC, pki().bundle, *cmd]


def run_trusted(cmd, env=None, timeout=120, cwd=None):
    """Runs `cmd` trusting the throwaway CA; returns the CompletedProcess with
    stdout and stderr as text. Skips the test when not root."""
    require_root()
    return subprocess.run(trusted_command(cmd), env=env, cwd=cwd, timeout=timeout, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, encoding="utf-8", errors="replace")
