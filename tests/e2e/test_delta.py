"""Delta updates of a game that ships its bytes in one 256 MiB pack file,
with the real launcher against nginx: 1.0.0 installed, 1.1.0 published by
ulmor-publish with --patch-from 1.0.0, once with 64 runs of 40 KiB of the
pack rewritten and once with 1 KiB inserted at 10 places. The per-file patch
would carry the whole pack, so only the delta is published; the update
downloads it alone and leaves the tree a full install leaves.

Linux only: under Wine the data junction cannot be made, so no update there
finishes, and the delta's code is the same on both systems (its unit tests
run under Wine).
"""
import hashlib
import os
import shutil
import unittest

from harness import require_root
from patch_kit import (PACK, installed_root, package, pack_bytes_inserted, pack_release, pack_runs_changed, publish,
                       release_tree)
from release_kit import TARGET, Workspace, cdn, launch, progress_line, sha256_file

DELTA = "/cdn/releases/1.1.0/delta-from-1.0.0.zip"
FULL = "/cdn/releases/1.1.0/client.zip"
# The delta's size against the client package's, at most.
LIMITS = {"runs": 0.03, "inserts": 0.01}


@unittest.skipIf(TARGET.windows, "the full installation needs the data link, which Wine cannot make")
class DeltaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_root()
        cls.work = Workspace()
        cls.old_files = pack_release()
        old_package = package(cls.work.dir, "1.0.0", cls.old_files)
        cls.old_package = old_package
        cls.variants = {}
        for name, change in (("runs", pack_runs_changed), ("inserts", pack_bytes_inserted)):
            files = change(cls.old_files)
            new_package = package(cls.work.dir, "1.1.0-" + name, files)
            folder = os.path.join(cls.work.dir, "cdn-" + name)
            publish(folder, "1.0.0", old_package)
            published = publish(folder, "1.1.0", new_package, "--patch-from", "1.0.0")
            cls.variants[name] = (folder, new_package, published, hashlib.sha256(files[PACK]).hexdigest())
            del files

    @classmethod
    def tearDownClass(cls):
        cls.work.remove()

    def update(self, name, spoil=None, last=DELTA):
        """Installs 1.1.0 of variant `name` over 1.0.0; the run, the tree and
        the releases requested."""
        folder = self.variants[name][0]
        root = os.path.join(self.work.dir, "root")
        installed_root(root, "1.0.0", self.old_files, self.old_package)
        if spoil:
            spoil(root)
        server = cdn(folder).start()
        try:
            run = launch(root, timeout=300)
            log = server.wait_for_log(lambda e: e["uri"] == last)
        finally:
            server.stop()
        self.assertEqual(run.status, 0, run)
        tree = release_tree(os.path.join(root, "1.1.0"))
        shutil.rmtree(root)
        return run, tree, [(e["uri"], e["bytes"]) for e in log if "/releases/" in e["uri"]]

    def test_only_the_delta_is_published_and_it_is_small(self):
        for name, (folder, new_package, published, _) in self.variants.items():
            with self.subTest(name):
                self.assertIn("no patch from 1.0.0: ", published)
                self.assertIn("delta from 1.0.0 as releases/1.1.0/delta-from-1.0.0.zip", published)
                delta = os.path.join(folder, "releases", "1.1.0", "delta-from-1.0.0.zip")
                ratio = os.path.getsize(delta) / os.path.getsize(new_package)
                self.assertLessEqual(ratio, LIMITS[name], published)
                self.assertFalse(os.path.exists(os.path.join(folder, "releases", "1.1.0", "patch-from-1.0.0.zip")))

    def test_the_update_fetches_the_delta_alone_and_builds_a_full_install(self):
        def edited(root):
            with open(os.path.join(root, "1.0.0", PACK), "r+b") as f:
                f.seek(100 << 20)
                f.write(b"edited by the player")

        for name, (folder, new_package, _, pack_sha) in self.variants.items():
            with self.subTest(name):
                # A pack the player changed: the delta is refused, and the
                # package installed in the same run gives the reference tree.
                run, full_tree, requests = self.update(name, edited, last=FULL)
                self.assertEqual([uri for uri, _ in requests], [DELTA, FULL], run)
                self.assertIn("Patch not used (", run.stdout)

                run, tree, requests = self.update(name)
                self.assertEqual([uri for uri, _ in requests], [DELTA], run)
                delta = os.path.join(folder, "releases", "1.1.0", "delta-from-1.0.0.zip")
                self.assertEqual(sum(size for _, size in requests), os.path.getsize(delta))
                self.assertTrue(run.stdout.startswith(progress_line("1.1.0", delta)), run)
                self.assertEqual(tree, full_tree)
                self.assertEqual(tree[PACK][1], pack_sha)


if __name__ == "__main__":
    unittest.main()
