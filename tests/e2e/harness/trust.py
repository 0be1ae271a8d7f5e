"""Running a program so that it trusts the throwaway CA, with no test code in
the program.

Linux: a private mount namespace in which a copy of the system trust store
folder that also trusts the CA (its bundle and its subject-hash names) is
bind-mounted over the system's, which libcurl reads. Needs root (CI runs as
root).

Windows: the Wine prefix trusts the CA as a Windows user would, through its
own root store in the registry, so the .exe runs as it is, with no namespace.
Wine's programs are then ordinary processes of the prefix's one persistent
server: nothing boots Wine's services per run, and every program sees the
same roots.
"""
import functools
import hashlib
import os
import ssl
import struct
import subprocess
import unittest

from .pki import SYSTEM_STORE, pki

_MOUNT_AND_EXEC = 'mount --bind "$0" ' + SYSTEM_STORE + ' && exec "$@"'
# The current user's root store: Wine does not sync it with the system's
# roots (the local machine's store it does), and its chain engine reads both.
_WINE_USER_ROOTS = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates"
# A registry store keeps a certificate as one serialized element under the
# certificate's SHA-1: the encoded-certificate property (32), a reserved 1,
# the length, the DER bytes.
_ENCODED_CERTIFICATE = 32


def _windows():
    return os.environ.get("ULMOR_E2E_TARGET") == "windows"


@functools.cache
def _namespace_problem():
    if _windows():
        return None
    if os.geteuid() != 0:
        return "needs root for unshare and mount (CI runs as root)"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        return "cannot make a private mount namespace: " + probe.stderr.strip()
    return None


def require_root():
    """Skips the calling test when the namespace trick is needed and not
    available here."""
    problem = _namespace_problem()
    if problem:
        raise unittest.SkipTest(problem)


def trusted_command(cmd, store=None):
    """The argument list that runs `cmd` trusting the throwaway CA: under
    Wine `cmd` itself (the prefix trusts it, see trust_in_wine_prefix). On
    Linux `store` is another folder to stand for the system's store."""
    if _windows():
        return list(cmd)
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", _MOUNT_AND_EXEC, store or pki().store, *cmd]


def run_trusted(cmd, env=None, timeout=120, cwd=None, store=None):
    """Runs `cmd` trusting the throwaway CA (or what `store` trusts);
    returns the CompletedProcess with stdout and stderr as text. Skips the
    test when not root."""
    require_root()
    return subprocess.run(trusted_command(cmd, store), env=env, cwd=cwd, timeout=timeout, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, encoding="utf-8", errors="replace")


def trust_in_wine_prefix(env):
    """Makes the Wine prefix of `env` (WINEPREFIX) trust the throwaway CA and
    no other CA of an earlier PKI."""
    with open(pki().ca_cert, encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    blob = struct.pack("<III", _ENCODED_CERTIFICATE, 1, len(der)) + der
    key = _WINE_USER_ROOTS + "\\" + hashlib.sha1(der).hexdigest().upper()
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE, "text": True}
    subprocess.run(["wine", "reg", "delete", _WINE_USER_ROOTS, "/f"], env=env, timeout=120, **quiet)
    added = subprocess.run(["wine", "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f"],
                           env=env, timeout=120, **quiet)
    if added.returncode != 0:
        raise RuntimeError(f"wine reg add failed: {added.stderr.strip()}")

