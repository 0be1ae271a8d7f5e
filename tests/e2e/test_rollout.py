"""A staged release against many players: 200 release roots, each with a
bucket of its own, against one CDN whose stable.json keeps 1.1.0 and stages
1.2.0 for a share of them, widened, halted and completed with ulmor-publish.
Which artifacts each group asked for is read from nginx's access log. Linux
only: Wine cannot make the data junction a full installation needs."""
import concurrent.futures
import os
import unittest

from harness import require_root
from release_kit import (RELEASE_KEY, TARGET, Workspace, cdn, client_files, launch, run_publish, wait_for_report,
                         write_zip)

ROOTS = 200
POOL = 4
STAGED_MANIFEST = "/cdn/rollout/{}/stable.json"
STAGED_PACKAGE = "/cdn/releases/1.2.0/client.zip"


def installed(root):
    """The version active.json names, or None."""
    try:
        with open(os.path.join(root, "active.json"), encoding="utf-8") as f:
            return f.read().split('"Version":"', 1)[1].split('"', 1)[0]
    except FileNotFoundError:
        return None


def bucket(root):
    with open(os.path.join(root, "rollout-bucket"), encoding="ascii") as f:
        return int(f.read().splitlines()[1])


@unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
class RolloutTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.server = cdn(self.ws.cdn.directory).start()
        self.addCleanup(self.server.stop)
        self.publish("1.1.0", "--init")
        self.publish("1.2.0", "--rollout", "10")

    def publish(self, version, *extra):
        package = write_zip(os.path.join(self.ws.dir, f"client-{version}.zip"),
                            client_files({"lineup.json": version.encode()}))
        run_publish(["publish", "--key", TARGET.path(RELEASE_KEY), "--version", version, "--package",
                     TARGET.path(package), "--cdn", TARGET.path(self.ws.cdn.directory), *extra])

    def rollout(self, *args):
        return run_publish(["rollout", "--key", TARGET.path(RELEASE_KEY), "--cdn",
                            TARGET.path(self.ws.cdn.directory), *args])

    def run_all(self, roots, install_only=True):
        """Every root's launcher, a few at a time; fails on any error."""
        with concurrent.futures.ThreadPoolExecutor(POOL) as pool:
            runs = list(pool.map(lambda root: launch(root, install_only=install_only), roots))
        for root, run in zip(roots, runs):
            self.assertEqual((run.status, run.stderr), (0, ""), f"{root}: {run}")
        return runs

    def requests(self, uri):
        return sum(1 for e in self.server.access_log() if e["uri"] == uri)

    def test_a_staged_release_reaches_its_share_and_stays_when_halted(self):
        roots = [os.path.join(self.ws.dir, "players", str(i)) for i in range(ROOTS)]
        self.run_all(roots)
        staged = [r for r in roots if installed(r) == "1.2.0"]
        self.assertTrue(8 <= len(staged) <= 35, len(staged))
        self.assertEqual({installed(r) for r in roots if r not in staged}, {"1.1.0"})
        # Exactly the roots whose bucket is in the share asked for 1.2.0's
        # manifest and package, each once; the others asked for neither.
        self.assertEqual(sorted(staged), sorted(r for r in roots if bucket(r) < 10))
        self.assertEqual(self.requests(STAGED_MANIFEST.format(10)), len(staged))
        self.assertEqual(self.requests(STAGED_PACKAGE), len(staged))

        self.rollout("--to", "50")
        self.run_all(roots)
        widened = [r for r in roots if installed(r) == "1.2.0"]
        self.assertTrue(80 <= len(widened) <= 120, len(widened))
        self.assertEqual(sorted(widened), sorted(r for r in roots if bucket(r) < 50))
        self.assertEqual(self.requests(STAGED_PACKAGE), len(widened), "a root installed it twice")

        out = self.rollout("--halt")
        self.assertIn("players who have it keep it", out)
        log_before = len(self.server.access_log())
        runs = self.run_all(roots, install_only=False)
        for root, run in zip(roots, runs):
            version = "1.2.0" if root in widened else "1.1.0"
            self.assertEqual(installed(root), version, root)
            self.assertTrue(run.stdout.endswith(f"Ulmor {version} ready\n"), f"{root}: {run}")
            report = wait_for_report(os.path.join(root, version))
            self.assertIsNotNone(report, f"{root}: the client of {version} did not start")
        staged_after_halt = [e for e in self.server.access_log()[log_before:] if "1.2.0" in e["uri"] or
                             "/rollout/" in e["uri"]]
        self.assertEqual(staged_after_halt, [])

        self.rollout("--complete")
        self.run_all(roots)
        self.assertEqual({installed(r) for r in roots}, {"1.2.0"})

    def test_a_tampered_staged_manifest_is_not_used(self):
        root = self.ws.root
        os.makedirs(root)
        with open(os.path.join(root, "rollout-bucket"), "w", encoding="ascii") as f:
            f.write("ulmor rollout bucket 1\n0\n")
        path = os.path.join(self.ws.cdn.directory, "rollout", "10", "stable.json")
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            data[-3] ^= 1
            f.seek(0)
            f.write(data)
        run = launch(root)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stdout.splitlines()[0], "Staged release not used: artifact size or SHA-256 mismatch")
        self.assertEqual(installed(root), "1.1.0")
        self.assertEqual(self.requests(STAGED_PACKAGE), 0)


if __name__ == "__main__":
    unittest.main()
