"""A throwaway CA and server certificates for localhost and 127.0.0.1, made
with the openssl CLI.

The CA trusted by the programs under test is made once per build tree (in
$ULMOR_E2E_STATE_DIR) and shared by every test of that tree: under Wine the
prefix trusts it once for the whole run (harness/trust.py), so every module
must agree on it. It is remade when it is missing or about to expire.
Without $ULMOR_E2E_STATE_DIR each process makes its own in a temporary
folder.
"""
import atexit
import fcntl
import os
import shutil
import subprocess
import tempfile

# The system's trust store as OpenSSL reads it: the bundle, and the folder
# of certificates named by subject hash beside it.
SYSTEM_STORE = "/etc/ssl/certs"
SYSTEM_BUNDLE = os.path.join(SYSTEM_STORE, "ca-certificates.crt")
_VALID_DAYS = 30
_SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pki:
    """Files of one PKI in `directory`:

    ca_cert        the CA the programs under test are made to trust
    cert, key      the server certificate (localhost, 127.0.0.1) signed by it
    bundle         the system CA bundle with ca_cert appended
    store          a copy of the system store folder that trusts ca_cert
                   too: `bundle` as its bundle, and ca_cert under its
                   subject hash
    untrusted_cert, untrusted_key
                   a server certificate for the same names from a CA that
                   nothing trusts
    """

    def __init__(self, directory):
        self.directory = directory
        join = lambda name: os.path.join(directory, name)
        self.ca_cert = join("ca.crt")
        self.ca_key = join("ca.key")
        self.cert = join("server.crt")
        self.key = join("server.key")
        self.untrusted_ca_cert = join("untrusted-ca.crt")
        self.untrusted_cert = join("untrusted.crt")
        self.untrusted_key = join("untrusted.key")
        self.bundle = join("bundle.crt")
        self.store = join("store")

    def ensure(self):
        """Makes the files unless they exist and stay valid for another day."""
        os.makedirs(self.directory, exist_ok=True)
        with open(os.path.join(self.directory, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not self._fresh():
                self._make()
        return self

    def _fresh(self):
        files = [self.ca_cert, self.cert, self.key, self.untrusted_cert, self.untrusted_key, self.bundle,
                 os.path.join(self.store, "ca-certificates.crt")]
        if not all(os.path.exists(f) for f in files):
            return False
        for cert in (self.ca_cert, self.cert, self.untrusted_cert):
            check = subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in", cert],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if check.returncode != 0:
                return False
        return os.path.getmtime(self.bundle) >= os.path.getmtime(SYSTEM_BUNDLE)

    def _make(self):
        d = self.directory
        with open(os.path.join(d, "server.ext"), "w") as f:
            f.write(_SERVER_EXTENSIONS)
        for prefix, name in (("", "Ulmor e2e test CA"), ("untrusted-", "Ulmor e2e untrusted CA")):
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", str(_VALID_DAYS),
                     "-subj", f"/CN={name}", "-keyout", f"{prefix}ca.key", "-out", f"{prefix}ca.crt",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        for prefix, out in (("", "server"), ("untrusted-", "untrusted")):
            _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                     "-keyout", f"{out}.key", "-out", f"{out}.csr", cwd=d)
            _openssl("x509", "-req", "-sha256", "-days", str(_VALID_DAYS), "-in", f"{out}.csr",
                     "-CA", f"{prefix}ca.crt", "-CAkey", f"{prefix}ca.key", "-CAcreateserial",
                     "-extfile", "server.ext", "-out", f"{out}.crt", cwd=d)
        with open(SYSTEM_BUNDLE, "rb") as system, open(self.ca_cert, "rb") as ca:
            bundle = system.read().rstrip(b"\n") + b"\n" + ca.read()
        with open(self.bundle + ".tmp", "wb") as f:
            f.write(bundle)
        os.replace(self.bundle + ".tmp", self.bundle)
        self._make_store()

    def _make_store(self):
        """The system folder's links and files as they are (its links to the
        shared certificates stay valid in the copy), the bundle replaced,
        and the CA added under the first free name for its subject hash."""
        shutil.rmtree(self.store, ignore_errors=True)
        shutil.copytree(SYSTEM_STORE, self.store, symlinks=True)
        # Its time stays the bundle's: inside the namespace, where the copy
        # stands for the system's bundle, the PKI still reads as fresh.
        shutil.copy2(self.bundle, os.path.join(self.store, "ca-certificates.crt"))
        shutil.copyfile(self.ca_cert, os.path.join(self.store, "ulmor-e2e-ca.pem"))
        subject_hash = subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", self.ca_cert],
                                      check=True, capture_output=True, text=True).stdout.strip()
        n = 0
        while os.path.lexists(os.path.join(self.store, f"{subject_hash}.{n}")):
            n += 1
        os.symlink("ulmor-e2e-ca.pem", os.path.join(self.store, f"{subject_hash}.{n}"))


_shared = None


def pki():
    """The PKI of this build tree (or of this process), made on first use."""
    global _shared
    if _shared is None:
        directory = os.environ.get("ULMOR_E2E_STATE_DIR")
        if directory:
            directory = os.path.join(directory, "pki")
        else:
            directory = tempfile.mkdtemp(prefix="ulmor-e2e-pki-")
            atexit.register(shutil.rmtree, directory, True)
        _shared = Pki(directory).ensure()
    return _shared
