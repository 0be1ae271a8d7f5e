"""ulmor-publish check against nginx serving a CDN folder: it passes where a
launcher would install, and otherwise exits 1 with the launcher's own error,
which the end-to-end launcher run against the same CDN confirms.
"""
import os
import unittest

from harness import require_root, run_trusted
from release_kit import (RELEASE_KEY, TARGET, Workspace, cdn, client_files, environment, keygen, launch, premade_root,
                         run_publish)


def check(server, trust_key, *extra):
    cmd = TARGET.command("ulmor-publish", "check", "--trust-key", trust_key, *extra, server.base_url)
    return run_trusted(cmd, env=environment())


def publish(ws, version="1.1.0", extra=()):
    """The release as a release engineer makes it: package, then publish."""
    folder = os.path.join(ws.dir, "client")
    for name, data in client_files().items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    package = os.path.join(ws.dir, "client.zip")
    run_publish(["package", "--from", TARGET.path(folder), "--out", TARGET.path(package)])
    run_publish(["publish", "--key", TARGET.path(RELEASE_KEY), "--version", version, "--package",
                 TARGET.path(package), "--cdn", TARGET.path(ws.cdn.directory), "--init", *extra])
    return os.path.join(ws.cdn.directory, "releases", version, "client.zip")


class CheckTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.public_key = run_publish(["public-key", "--key", TARGET.path(RELEASE_KEY)]).strip()

    def workspace(self):
        ws = Workspace()
        self.addCleanup(ws.remove)
        return ws

    def serve(self, ws):
        server = cdn(ws.cdn.directory).start()
        self.addCleanup(server.stop)
        return server

    def test_a_good_cdn_passes(self):
        ws = self.workspace()
        package = publish(ws)
        run = check(self.serve(ws), self.public_key)
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        lines = run.stdout.splitlines()
        self.assertRegex(lines[0], r"^stable\.json: 1\.1\.0, valid until \S+Z \((29d 23h|30d 0h) left\)$")
        self.assertEqual(lines[1:], [f"releases/1.1.0/client.zip: {os.path.getsize(package)} bytes, SHA-256 matches",
                                     "a launcher would install 1.1.0"])

        quick = check(self.serve(ws), self.public_key, "--quick")
        self.assertEqual((quick.returncode, quick.stderr), (0, ""), quick)
        self.assertEqual(quick.stdout.splitlines()[1],
                         f"releases/1.1.0/client.zip: {os.path.getsize(package)} bytes announced, contents not read")

    def test_a_broken_cdn_fails_as_a_launcher_would(self):
        def expired(ws):
            package = publish(ws)
            ws.cdn.sign("1.1.0", {"releases/1.1.0/client.zip": package},
                        extra=["--issued", "2020-01-01T00:00:00Z", "--expires", "2020-02-01T00:00:00Z"])

        def missing(ws):
            os.remove(publish(ws))

        def longer(ws):
            with open(publish(ws), "ab") as f:
                f.write(b"\0")

        def other_key(ws):
            publish(ws)
            key = os.path.join(ws.dir, "other.pem")
            return keygen(key)

        cases = [
            ("expired manifest", expired, "invalid validity interval or expired/future manifest"),
            # check names the file; the launcher's own message does not.
            ("missing package", missing, "CDN HTTP 404 for releases/1.1.0/client.zip"),
            ("wrong size", longer, "artifact size or SHA-256 mismatch"),
            ("wrong key", other_key, "untrusted key or invalid signature"),
        ]
        for name, prepare, error in cases:
            with self.subTest(name):
                ws = self.workspace()
                trust_key = prepare(ws) or self.public_key
                server = self.serve(ws)
                run = check(server, trust_key)
                self.assertEqual(run.returncode, 1, run)
                self.assertEqual(run.stderr.splitlines()[-1], error, run)
                if name in ("missing package", "wrong size"):
                    # A length check alone finds these too.
                    quick = check(server, trust_key, "--quick")
                    self.assertEqual((quick.returncode, quick.stderr.splitlines()[-1]), (1, error), quick)
                if trust_key == self.public_key:
                    premade_root(ws.root)
                    self.assertEqual(launch(ws.root).stderr, error.split(" for ")[0] + "\n")
                server.stop()


if __name__ == "__main__":
    unittest.main()
