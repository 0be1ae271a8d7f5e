"""The launcher against a CDN that misbehaves on purpose: endless bodies,
gzip bombs, connections cut in the TLS handshake or in the body. Every run
must end by itself with its one-line error, leave the release root exactly
as it was and take no more memory than a normal update does.

The launcher under test has its CDN port built in, so natively this module
runs inside its own network namespace (isolated.sh) and under Wine on the
machine's loopback, one module at a time. Stalls and drips need the total
timeout to end, so they are tested at the fetch level with a short deadline
(test_fetch.py, and the endless header block here).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import ConnectProxy, ScriptServer, Target, require_root, trusted_command
from harness.ports import free_port
from harness.trust import run_trusted
from release_kit import premade_root, snapshot

TARGET = Target.from_environment()
PORT = int(os.environ.get("ULMOR_E2E_PORT", "47443"))  # built into the end-to-end launcher
REQUIRED = ["Ulmor.exe", "Balvane.dll", "PellixGame.dll", "lineup.json", "pellix/ui.zip", "pellix/ui-big.zip",
            "pellix/vesk/readme.txt"]
MANIFEST_LIMIT = 1536000
# Reports the peak resident set of the one child it runs, on standard error.
# Under Wine that child is the Wine process running the .exe, Wine's own DLLs
# included; the Wine server and its services run apart and are not counted.
_PEAK_RSS = ("import resource, subprocess, sys\n"
             "code = subprocess.call(sys.argv[1:])\n"
             "print('peak-rss-kib', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)\n"
             "sys.exit(code)\n")


def release_key():
    return os.path.join(os.path.dirname(TARGET.bin_dir), "e2e-release-key.pem")


def publish(work, version, payload_size, payload=os.urandom):
    """A client package of `version` with a file of `payload_size` bytes
    (random unless `payload` says otherwise), published into
    {work}/cdn-{version}; returns (stable.json bytes, package bytes)."""
    folder = os.path.join(work, "client-" + version)
    for name in REQUIRED:
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(version.encode())
    with open(os.path.join(folder, "pellix", "assets.bin"), "wb") as f:
        f.write(payload(payload_size))
    package = os.path.join(work, f"client-{version}.zip")
    cdn = os.path.join(work, "cdn-" + version)
    tool = lambda *args: subprocess.run(TARGET.command("ulmor-publish", *args), env=TARGET.environment(),
                                        check=True, capture_output=True)
    tool("package", "--from", TARGET.path(folder), "--out", TARGET.path(package))
    tool("publish", "--key", TARGET.path(release_key()), "--version", version, "--package", TARGET.path(package),
         "--cdn", TARGET.path(cdn), "--init")
    with open(os.path.join(cdn, "stable.json"), "rb") as f:
        manifest = f.read()
    with open(os.path.join(cdn, "releases", version, "client.zip"), "rb") as f:
        return manifest, f.read()


class HostileCdn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_root()
        cls.work = tempfile.mkdtemp(prefix="ulmor-e2e-hostile-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.old_manifest, cls.old_package = publish(cls.work, "1.0.0", 1 << 20)
        cls.manifest, cls.package = publish(cls.work, "1.1.0", 4 << 20)
        cls.server = ScriptServer(host=TARGET.host, port=PORT).start()
        cls.addClassCleanup(cls.server.stop)
        # The release root every case starts from: 1.0.0 installed by the
        # launcher itself, or under Wine, which cannot make the data
        # junction, laid out by hand the way the launcher leaves it.
        cls.template = os.path.join(cls.work, "installed")
        if TARGET.windows:
            premade_root(cls.template)
            return
        cls.serve(cls.old_manifest, cls.old_package, "1.0.0")
        code, out, err, _ = cls.launch(cls.template)
        if code != 0:
            raise AssertionError(f"installing 1.0.0 failed: {out} {err}")

    @classmethod
    def serve(cls, manifest, package, version="1.1.0"):
        """Routes for the manifest and the package; either may be a handler."""
        as_handler = lambda body: body if callable(body) else (lambda x: x.respond(body))
        cls.server.routes["/cdn/stable.json"] = as_handler(manifest)
        cls.server.routes[f"/cdn/releases/{version}/client.zip"] = as_handler(package)

    @classmethod
    def launch(cls, root, env=None):
        """Runs an install-only update of `root`, with `env` added to the
        environment; (status, stdout, stderr, peak RSS in KiB)."""
        cmd = [sys.executable, "-c", _PEAK_RSS,
               *TARGET.command("ulmor-launcher-e2e", "-install-only", "-root", TARGET.path(root))]
        proc = subprocess.run(trusted_command(cmd), env=TARGET.environment(env), timeout=300, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace")
        err_lines = proc.stderr.splitlines()
        if not err_lines or not err_lines[-1].startswith("peak-rss-kib "):
            raise AssertionError(f"no peak RSS reported: {proc.stderr}")
        peak = int(err_lines.pop().split()[1])
        return proc.returncode, proc.stdout, "\n".join(err_lines), peak

    def fresh_root(self):
        root = tempfile.mkdtemp(prefix="root-", dir=self.work)
        shutil.rmtree(root)
        shutil.copytree(self.template, root, symlinks=True)
        return root

    def assertFailsCleanly(self, root, error_start, before):
        code, out, err, peak = self.launch(root)
        self.assertEqual(code, 1, (out, err))
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(err.startswith(error_start), err)
        self.assertEqual(snapshot(root), before, "the release root changed")
        return peak

    def test_hostile_responses_end_in_their_error_and_change_nothing(self):
        size = len(self.package)
        cases = [
            # (name, manifest, package, start of the error)
            ("endless manifest", lambda x: x.respond_endless(), None, "input exceeds byte limit"),
            ("manifest gzip bomb", lambda x: x.respond_gzip_bomb(), None, "input exceeds byte limit"),
            ("endless package", self.manifest, lambda x: x.respond_endless(), "artifact size or SHA-256 mismatch"),
            ("package gzip bomb", self.manifest, lambda x: x.respond_gzip_bomb(), "artifact size or SHA-256 mismatch"),
            ("package cut mid-body", self.manifest, lambda x: x.close_mid_body(self.package),
             f'read "https://localhost:{PORT}/cdn/releases/1.1.0/client.zip": '),
            ("package longer than signed", self.manifest, lambda x: x.respond(self.package + b"\0"),
             "artifact size or SHA-256 mismatch"),
        ]
        normal_peak = self.normal_update_peak()
        peaks = {}
        for name, manifest, package, error in cases:
            with self.subTest(name):
                self.serve(manifest, package)
                root = self.fresh_root()
                peaks[name] = self.assertFailsCleanly(root, error, snapshot(root))
        with self.subTest("cut mid-TLS on the package request"):
            self.serve(self.manifest, self.package)
            root = self.fresh_root()
            self.server.cut_tls = {self.server.connections + 1}
            try:
                peaks["mid-TLS"] = self.assertFailsCleanly(
                    root, f'Get "https://localhost:{PORT}/cdn/releases/1.1.0/client.zip": ', snapshot(root))
            finally:
                self.server.cut_tls = set()
        print(f"\npeak RSS KiB: normal update {normal_peak}, " + ", ".join(f"{k} {v}" for k, v in peaks.items()),
              file=sys.stderr)
        for name, peak in peaks.items():
            # The manifest is held whole (1.5 MB at most); everything else streams.
            self.assertLess(peak, normal_peak + 4 * 1024, f"{name} took more memory than a normal update")

    def normal_update_peak(self):
        self.serve(self.manifest, self.package)
        root = self.fresh_root()
        code, out, err, peak = self.launch(root)
        if TARGET.windows:
            # Wine cannot make the data junction: the update stops there,
            # after the package was downloaded, checked and unpacked.
            self.assertEqual(code, 1, (out, err))
            self.assertIn("not supported", err)
            self.assertTrue(out.startswith("Downloading Ulmor 1.1.0"), out)
            return peak
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(out.endswith("Ulmor 1.1.0 ready\n"), out)
        return peak

    def test_a_cut_in_the_manifest_handshake_falls_back_to_the_installed_release(self):
        # A transport error on the manifest is the offline case, not a failure.
        root = self.fresh_root()
        before = snapshot(root)
        self.server.cut_tls = {self.server.connections}
        try:
            code, out, err, _ = self.launch(root)
        finally:
            self.server.cut_tls = set()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Network unavailable. Starting the installed release.\nUlmor 1.0.0 ready\n")
        self.assertEqual(snapshot(root), before)

    def test_a_failing_proxy_falls_back_to_the_installed_release(self):
        self.serve(self.manifest, self.package)
        with ConnectProxy(refuse="407 Proxy Authentication Required") as refusing:
            for name, proxy in [("unreachable", f"http://127.0.0.1:{free_port()}"), ("407", refusing.url)]:
                with self.subTest(name):
                    root = self.fresh_root()
                    before = snapshot(root)
                    code, out, err, _ = self.launch(root, env={"https_proxy": proxy})
                    self.assertEqual((code, err), (0, ""), out)
                    self.assertEqual(out, "Network unavailable. Starting the installed release.\nUlmor 1.0.0 ready\n")
                    self.assertEqual(snapshot(root), before)
            self.assertEqual(refusing.tunnels, [f"localhost:{PORT}"])


class HostileHeaders(unittest.TestCase):
    """Header blocks that never end or trickle, at the fetch level with a
    short deadline: the launcher's own deadline is 900 seconds."""

    def test_endless_or_trickling_headers_are_a_transport_error(self):
        require_root()
        with ScriptServer(host=TARGET.host, interval=0.5) as server:
            for path in ["/endless-headers", "/headers-byte-by-byte"]:
                with self.subTest(path):
                    url = server.url(path)
                    result = run_trusted(TARGET.command("fetch_probe", url, "--timeout-ms", "3000"),
                                         env=TARGET.environment())
                    self.assertIn('"phase": "fetch"', result.stdout.replace('":"', '": "'))
                    self.assertIn('"kind": "transport"', result.stdout.replace('":"', '": "'))
                    # The failure came after the request, not from TLS or the connection.
                    self.assertIn(path, server.requests)


if __name__ == "__main__":
    unittest.main()
