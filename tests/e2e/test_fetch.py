"""launcher::fetch against nginx and the script server, through fetch_probe,
on the target CTest names (the Linux program or the .exe under Wine)."""
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Cdn, ConnectProxy, ScriptServer, Target, pki, require_root, run_trusted
from harness.pki import SYSTEM_BUNDLE
from harness.ports import free_port

TARGET = Target.from_environment()
# Short enough for tests, long enough for Wine's first TLS handshake.
SHORT_TIMEOUT_MS = 3000


def probe(url, timeout_ms=None, env=None, stall_ms=None, store=None):
    args = [url] + (["--timeout-ms", str(timeout_ms)] if timeout_ms else [])
    args += ["--stall-ms", str(stall_ms)] if stall_ms else []
    result = run_trusted(TARGET.command("fetch_probe", *args), env=TARGET.environment(env), store=store)
    lines = [line for line in result.stdout.splitlines() if line.strip()]
    if not lines:
        raise AssertionError(f"fetch_probe printed nothing (exit {result.returncode}): {result.stderr}")
    outcome = json.loads(lines[-1])
    outcome["exit"] = result.returncode
    return outcome


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_root()
        cls.root = tempfile.mkdtemp(prefix="ulmor-e2e-cdn-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        files = {
            "empty.bin": b"",
            "big.bin": os.urandom(1 << 20),
            "manifest.json": b"".join(b'{"path":"releases/1.%d.0/client.zip"},\n' % i for i in range(8000)),
            "slow.bin": os.urandom(64 * 1024),
        }
        for name, data in files.items():
            with open(os.path.join(cls.root, name), "wb") as f:
                f.write(data)
        cls.cdn = Cdn(cls.root, host=TARGET.host).start()
        cls.addClassCleanup(cls.cdn.stop)
        cls.script = ScriptServer(host=TARGET.host).start()
        cls.addClassCleanup(cls.script.stop)

    def assertStatusError(self, outcome, code):
        self.assertEqual((outcome["phase"], outcome["kind"], outcome["text"]), ("fetch", "status", f"CDN HTTP {code}"))

    def assertTransportError(self, outcome, url):
        self.assertEqual((outcome["phase"], outcome.get("kind")), ("fetch", "transport"), outcome)
        self.assertTrue(outcome["text"].startswith(f'Get "{url}": '), outcome["text"])

    def assertReadFailed(self, outcome):
        self.assertEqual(outcome["phase"], "read", outcome)
        self.assertNotEqual(outcome["kind"], "transport", outcome)

    def test_bodies_arrive_byte_for_byte(self):
        for path, name in [("/cdn/empty.bin", "empty.bin"), ("/cdn/big.bin", "big.bin"),
                           ("/gzip/manifest.json", "manifest.json")]:
            with self.subTest(path):
                outcome = probe(self.cdn.url(path))
                local = os.path.join(self.root, name)
                self.assertEqual(outcome, {"phase": "done", "bytes": os.path.getsize(local),
                                           "sha256": sha256(local), "exit": 0})
        gzip = [e for e in self.cdn.wait_for_log(lambda e: e["uri"] == "/gzip/manifest.json")
                if e["uri"] == "/gzip/manifest.json"]
        self.assertEqual([e["encoding"] for e in gzip], ["gzip"], "nginx did not compress; the case proves nothing")
        self.assertLess(gzip[0]["bytes"], os.path.getsize(os.path.join(self.root, "manifest.json")) // 4)

    def test_redirects_are_refused_and_never_followed(self):
        target = self.cdn.url("/cdn/redirect-target")
        for path in ["/e2e/302-location", "/e2e/302-relative"]:
            with self.subTest(path):
                outcome = probe(self.cdn.url(path))
                self.assertEqual((outcome["phase"], outcome["kind"], outcome["text"]),
                                 ("fetch", "transport", f'Get "{target}": unexpected CDN redirect'))
        log = self.cdn.wait_for_log(lambda e: e["uri"] == "/e2e/302-relative")
        self.assertEqual([e["status"] for e in log if e["uri"] in ("/e2e/302-location", "/e2e/302-relative")],
                         [302, 302])
        self.assertNotIn("/cdn/redirect-target", [e["uri"] for e in log])

    def test_other_statuses_fail_with_their_code(self):
        for url, code in [(self.cdn.url("/e2e/302-empty"), 302), (self.script.url("/302-no-location"), 302),
                          (self.cdn.url("/e2e/204"), 204), (self.cdn.url("/cdn/missing.bin"), 404),
                          (self.cdn.url("/e2e/500"), 500)]:
            with self.subTest(url):
                self.assertStatusError(probe(url), code)

    def test_no_acceptable_response_is_a_transport_error(self):
        unreachable = f"https://{TARGET.host}:{free_port()}/cdn/stable.json"
        with self.subTest("unreachable"):
            self.assertTransportError(probe(unreachable), unreachable)
        with self.subTest("untrusted certificate"), \
                Cdn(self.root, host=TARGET.host, cert=pki().untrusted_cert, key=pki().untrusted_key) as untrusted:
            url = untrusted.url("/cdn/big.bin")
            self.assertTransportError(probe(url), url)
            self.assertEqual(untrusted.access_log(), [], "a request went out over an untrusted connection")
        for path in ["/no-headers", "/headers-byte-by-byte"]:
            with self.subTest(path):
                url = self.script.url(path)
                self.assertTransportError(probe(url, timeout_ms=SHORT_TIMEOUT_MS), url)
                # The failure came after the request, not from TLS or the connection.
                self.assertIn(path, self.script.requests)

    @unittest.skipIf(TARGET.windows, "Wine's trust store is the prefix's registry, not the store folder")
    def test_the_system_store_folder_decides_trust_and_the_host_name_is_checked(self):
        """The transport finds roots by subject hash in the system's store
        folder, not in its bundle, and still checks the whole chain and the
        name."""
        work = tempfile.mkdtemp(prefix="ulmor-e2e-store-")
        self.addCleanup(shutil.rmtree, work, True)
        # The CA under its hash alone: the bundle is the system's own.
        folder_only = shutil.copytree(pki().store, os.path.join(work, "store"), symlinks=True)
        shutil.copyfile(SYSTEM_BUNDLE, os.path.join(folder_only, "ca-certificates.crt"))
        elsewhere_cert, elsewhere_key = self.certificate_for(work, "DNS:elsewhere.example")
        cases = [
            ("the CA under its hash only", folder_only, None, "done"),
            ("a name the certificate lacks", pki().store, (elsewhere_cert, elsewhere_key), "fetch"),
            ("a CA the store lacks", pki().store, (pki().untrusted_cert, pki().untrusted_key), "fetch"),
        ]
        for name, store, cert, phase in cases:
            with self.subTest(name), Cdn(self.root, host=TARGET.host, cert=cert and cert[0],
                                         key=cert and cert[1]) as server:
                url = server.url("/cdn/empty.bin")
                outcome = probe(url, store=store)
                self.assertEqual(outcome["phase"], phase, outcome)
                if phase == "fetch":
                    self.assertTransportError(outcome, url)
                    self.assertEqual(server.access_log(), [], "a request went out over an untrusted connection")

    @staticmethod
    def certificate_for(directory, names):
        """A server certificate from the trusted CA for `names` (a
        subjectAltName value), and its key."""
        cert, key = os.path.join(directory, "server.crt"), os.path.join(directory, "server.key")
        extensions = os.path.join(directory, "server.ext")
        with open(extensions, "w") as f:
            f.write(f"basicConstraints = critical, CA:FALSE\nextendedKeyUsage = serverAuth\n"
                    f"subjectAltName = {names}\n")
        quiet = {"check": True, "capture_output": True}
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=elsewhere",
                        "-keyout", key, "-out", cert + ".csr"], **quiet)
        subprocess.run(["openssl", "x509", "-req", "-sha256", "-days", "2", "-in", cert + ".csr",
                        "-CA", pki().ca_cert, "-CAkey", pki().ca_key, "-CAcreateserial",
                        "-CAserial", os.path.join(directory, "ca.srl"), "-extfile", extensions, "-out", cert],
                       **quiet)
        return cert, key

    def test_body_failures_fail_the_read_not_fetch(self):
        # The total timeout keeps running after fetch has returned the body.
        for url in [self.script.url("/stall"), self.script.url("/drip"), self.cdn.url("/slow/slow.bin"),
                    self.script.url("/endless")]:
            with self.subTest(url):
                self.assertReadFailed(probe(url, timeout_ms=SHORT_TIMEOUT_MS))
        with self.subTest("reset mid-body"):
            outcome = probe(self.script.url("/reset-mid-body"))
            self.assertReadFailed(outcome)
            self.assertLess(outcome["bytes"], 1 << 20)

    def test_a_server_silent_for_the_stall_timeout_ends_the_request_long_before_its_deadline(self):
        stall = 2000
        cases = [("/no-headers", "fetch"), ("/stall", "read")]
        for path, phase in cases:
            with self.subTest(path):
                started = time.monotonic()
                outcome = probe(self.script.url(path), timeout_ms=600000, stall_ms=stall)
                self.assertEqual(outcome["phase"], phase, outcome)
                self.assertTrue(outcome["text"].endswith(": no data from the server for 2 s"), outcome)
                self.assertLess(time.monotonic() - started, 60, "the stall did not end the request")
        self.assertEqual(probe(self.script.url("/no-headers"), stall_ms=stall)["kind"], "transport")
        # Bytes that keep coming, however slowly, are no stall.
        def drip(x):
            x.respond_framed(b"", [("Content-Length", "8")])
            for _ in range(8):
                x.send(b"d")
                if not x.pause(0.8):
                    return

        self.script.routes["/drip-slower-than-a-second"] = drip
        dripped = probe(self.script.url("/drip-slower-than-a-second"), timeout_ms=600000, stall_ms=stall)
        self.assertEqual((dripped["phase"], dripped.get("bytes")), ("done", 8), dripped)

    def test_proxy_from_environment_is_used_unless_bypassed(self):
        big = os.path.join(self.root, "big.bin")
        tunnel = f"{TARGET.host}:{self.cdn.port}"
        for name in ["https_proxy", "HTTPS_PROXY"]:
            with self.subTest(name), ConnectProxy() as proxy:
                env = {name: proxy.url}
                self.assertEqual(probe(self.cdn.url("/cdn/big.bin"), env=env)["sha256"], sha256(big))
                # The proxy's own 200 to CONNECT is not the response.
                self.assertStatusError(probe(self.cdn.url("/e2e/404"), env=env), 404)
                self.assertEqual(proxy.tunnels, [tunnel] * 2)
                for bypass in [{"NO_PROXY": TARGET.host}, {"no_proxy": f"example.invalid, {TARGET.host}"},
                               {"no_proxy": "*"}]:
                    with self.subTest(bypass):
                        self.assertEqual(probe(self.cdn.url("/cdn/big.bin"), env=env | bypass)["sha256"], sha256(big))
                self.assertEqual(len(proxy.tunnels), 2, "NO_PROXY was not honoured")
                # A list that names other hosts only leaves the proxy in use.
                probe(self.cdn.url("/cdn/empty.bin"), env=env | {"no_proxy": "example.invalid,127.0.0.2"})
                self.assertEqual(len(proxy.tunnels), 3)

    def test_a_failing_proxy_is_a_transport_error(self):
        url = self.cdn.url("/cdn/big.bin")
        with ConnectProxy(refuse="407 Proxy Authentication Required") as refusing:
            for name, proxy in [("unreachable", f"http://127.0.0.1:{free_port()}"), ("407", refusing.url)]:
                with self.subTest(name):
                    self.assertTransportError(probe(url, env={"https_proxy": proxy}), url)
            self.assertEqual(refusing.tunnels, [f"{TARGET.host}:{self.cdn.port}"])

    def test_conflicting_content_lengths_are_a_malformed_response(self):
        body = b'{"version":"1.0.0"}'
        padded = body + b" " * 16
        n, m = len(body), len(padded)
        cases = [
            ("/lengths-two-fields", padded, [("Content-Length", str(n)), ("Content-Length", str(m))], False),
            ("/lengths-in-one-field", padded, [("Content-Length", f"{m}, {n}")], False),
            ("/lengths-repeated", body, [("Content-Length", str(n)), ("Content-Length", str(n))], True),
        ]
        for path, sent, fields, accepted in cases:
            self.script.routes[path] = lambda x, sent=sent, fields=fields: x.respond_framed(sent, fields)
            with self.subTest(path):
                url = self.script.url(path)
                outcome = probe(url)
                if accepted:
                    self.assertEqual((outcome["phase"], outcome["bytes"]), ("done", n), outcome)
                else:
                    self.assertTransportError(outcome, url)

    def test_gzip_is_asked_for_alone_and_removed_whole_or_refused(self):
        first = b"".join(b"release line %d\n" % i for i in range(20000))
        second = b"second member\n" * 5000
        member = gzip.compress(first)
        codings = []

        def serve(encoded):
            def handler(x):
                codings.append(x.header("Accept-Encoding"))
                x.respond(encoded, fields=[("Content-Encoding", "gzip")])
            return handler

        cases = [
            ("/gzip-two-members", member + gzip.compress(second), first + second),
            ("/gzip-cut-in-deflate", member[:len(member) // 2], None),
            ("/gzip-no-trailer", member[:-8], None),
        ]
        for path, encoded, expected in cases:
            self.script.routes[path] = serve(encoded)
            with self.subTest(path):
                outcome = probe(self.script.url(path))
                if expected is None:
                    self.assertReadFailed(outcome)
                    self.assertTrue(outcome["text"].endswith(": gzip: unexpected end of data"), outcome["text"])
                else:
                    self.assertEqual((outcome["phase"], outcome["bytes"], outcome["sha256"]),
                                     ("done", len(expected), hashlib.sha256(expected).hexdigest()))
        self.assertEqual(codings, [["gzip"]] * len(cases))


if __name__ == "__main__":
    unittest.main()
