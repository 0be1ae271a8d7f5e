"""Patch updates with the real launcher against nginx: 1.0.0 installed, 1.1.0
published by ulmor-publish with a patch from 1.0.0. The update downloads only
the patch and leaves the tree a full install of 1.1.0 leaves; every fault of
the patch path falls back to the full package in the same run.

Wine cannot make junctions, so on Windows each installation stops at the
data junction, after the new tree was built: there the downloads and the
untouched root are checked, and the trees on Linux.
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from harness import require_root, trusted_command
from patch_kit import installed_root, next_release, package, publish, release_files, release_tree
from release_kit import (LAUNCHER, TARGET, CdnFolder, Workspace, cdn, environment, launch, progress_line,
                         record_text, sha256_file, snapshot, stages)

TOTAL = 16 << 20  # the assets of 1.0.0; tens of MiB keep Wine fast enough
PATCH = "/cdn/releases/1.1.0/patch-from-1.0.0.zip"
FULL = "/cdn/releases/1.1.0/client.zip"
SETTINGS = b"[video]\nwidth=1920\n"


class PatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_root()
        cls.work = Workspace()
        cls.old_files = release_files(TOTAL)
        cls.new_files = next_release(cls.old_files)
        cls.old_package = package(cls.work.dir, "1.0.0", cls.old_files)
        cls.new_package = package(cls.work.dir, "1.1.0", cls.new_files)
        # Two CDN folders of the same releases: with the patch, and without.
        cls.patched = os.path.join(cls.work.dir, "cdn-patched")
        cls.plain = os.path.join(cls.work.dir, "cdn-plain")
        for folder in (cls.patched, cls.plain):
            publish(folder, "1.0.0", cls.old_package)
        cls.published = publish(cls.patched, "1.1.0", cls.new_package, "--patch-from", "1.0.0")
        publish(cls.plain, "1.1.0", cls.new_package)
        cls.patch_file = os.path.join(cls.patched, "releases", "1.1.0", "patch-from-1.0.0.zip")
        if not TARGET.windows:
            cls.full_tree = cls.update(cls, cls.plain, "reference")[1]

    @classmethod
    def tearDownClass(cls):
        cls.work.remove()

    def update(self, folder, name, spoil=None, last=FULL):
        """Installs 1.1.0 over a root holding 1.0.0 from the CDN `folder`;
        returns the run, the new tree (Linux), the requests, the old tree."""
        root = os.path.join(self.work.dir, name)
        installed_root(root, "1.0.0", self.old_files, self.old_package)
        # Beside the root: nothing the patch names may reach it.
        sentinel = os.path.join(self.work.dir, name + "-sentinel")
        os.makedirs(sentinel)
        with open(os.path.join(sentinel, "keep.txt"), "wb") as f:
            f.write(b"not the launcher's")
        beside = snapshot(sentinel)
        with open(os.path.join(root, "1.0.0", "Dravon.ini"), "wb") as f:
            f.write(SETTINGS)
        if spoil:
            spoil(root)
        old_tree = snapshot(os.path.join(root, "1.0.0"))
        before = snapshot(root)
        server = cdn(folder).start()
        try:
            run = launch(root)
            log = server.wait_for_log(lambda e: e["uri"] == last)
        finally:
            server.stop()
        requests = [(e["uri"], e["bytes"]) for e in log if "/releases/" in e["uri"]]
        assert snapshot(os.path.join(root, "1.0.0")) == old_tree, "the installed release was changed"
        assert snapshot(sentinel) == beside, "a file beside the root was changed"
        if TARGET.windows:
            # Stopped at the junction, where even an applied patch falls back
            # to the package: the package stays in .partial/ (bytes and
            # record) for the next attempt, beside the patch's failure mark.
            after = {k: v for k, v in snapshot(root).items() if k.split(os.sep)[0] != ".partial"}
            package_sha = sha256_file(self.new_package)
            kept = {k for k in os.listdir(os.path.join(root, ".partial")) if not k.endswith(".failed")}
            self_check = (run.status, stages(root), after == before, kept == {package_sha, package_sha + ".json"})
            assert self_check == (1, [], True, True), (run, self_check, kept)
            assert "not supported" in run.stderr, run
            return run, None, requests, old_tree
        assert run.status == 0, run
        tree = release_tree(os.path.join(root, "1.1.0"))
        with open(os.path.join(root, "active.json")) as f:
            assert f.read() == record_text("1.1.0", sha256_file(self.new_package)), "the record names the package"
        assert stages(root) == [], "a stage was left"
        shutil.rmtree(root)
        return run, tree, requests, old_tree

    def test_publish_lists_a_small_patch(self):
        self.assertIn("patch from 1.0.0 as releases/1.1.0/patch-from-1.0.0.zip", self.published)
        ratio = os.path.getsize(self.patch_file) / os.path.getsize(self.new_package)
        self.assertLess(ratio, 0.05, self.published)

    def test_the_update_downloads_the_patch_alone(self):
        if TARGET.windows:
            # The junction fails after the patch was applied, and that run
            # falls back to the package too.
            run, _, requests, _ = self.update(self.patched, "patched")
            self.assertEqual([uri for uri, _ in requests], [PATCH, FULL])
            self.assertTrue(run.stdout.startswith(progress_line("1.1.0", self.patch_file)), run)
            return
        run, tree, requests, _ = self.update(self.patched, "patched", last=PATCH)
        self.assertEqual([uri for uri, _ in requests], [PATCH])
        downloaded = sum(size for _, size in requests)
        self.assertLessEqual(downloaded, 0.05 * os.path.getsize(self.new_package))
        self.assertTrue(run.stdout.startswith(progress_line("1.1.0", self.patch_file)), run)
        self.assertNotIn(progress_line("1.1.0", self.new_package), run.stdout)
        self.assertEqual(tree, self.full_tree)
        self.assertEqual(tree["Dravon.ini"], ("file", hashlib.sha256(SETTINGS).hexdigest()))

    def test_every_fault_of_the_patch_falls_back_to_the_full_package(self):
        def changed(root):
            with open(os.path.join(root, "1.0.0", "assets", "text-010.txt"), "ab") as f:
                f.write(b"edited by the player")

        def deleted(root):
            os.remove(os.path.join(root, "1.0.0", "assets", "random-002.bin"))

        def planted(relative, link_data=False):
            """The bytes of lineup.json where a hostile index reads them."""
            def spoil(root):
                if link_data and not TARGET.windows:
                    os.symlink(os.path.join(root, "data"), os.path.join(root, "1.0.0", "data"))
                path = os.path.join(root, "1.0.0" if not link_data else "data", relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(self.old_files["lineup.json"])
            return spoil

        def renamed(name):
            return lambda files: [dict(f, name=name) if f["name"] == "assets/added-1.txt" else f for f in files]

        def reading(source):
            return lambda files: [dict(f, source=source) if f["name"] == "lineup.json" else f for f in files]

        cases = [("changed old file", self.patched, changed), ("deleted old file", self.patched, deleted),
                 ("tampered patch", self.tampered(), None)]
        cases += [(f"index naming {name!r}", self.hostile(name, renamed(name)), None)
                  for name in ("../escape.txt", "nul.txt", "data/x.txt")]
        cases += [
            ("index leaving out Balvane.dll",
             self.hostile("no-balvane", lambda files: [f for f in files if f["name"] != "Balvane.dll"]), None),
            ("index reading the shared data", self.hostile("reads-data", reading("data/secret.txt")),
             planted("secret.txt", link_data=True)),
            ("index reading the old key", self.hostile("reads-key", reading("pellix/vesk/vesk.key")),
             planted("pellix/vesk/vesk.key")),
        ]
        for i, (label, folder, spoil) in enumerate(cases):
            with self.subTest(label):
                run, tree, requests, old_tree = self.update(folder, f"fallback-{i}", spoil)
                self.assertEqual([uri for uri, _ in requests], [PATCH, FULL], run)
                self.assertIn("Patch not used (", run.stdout)
                self.assertIn("; downloading the full package\n" + progress_line("1.1.0", self.new_package), run.stdout)
                if not TARGET.windows:
                    self.assertEqual(tree, self.full_tree)

    def copy_of_patched(self, name):
        folder = os.path.join(self.work.dir, name)
        shutil.copytree(self.patched, folder)
        return folder

    def tampered(self):
        """The signed patch with one byte changed."""
        folder = self.copy_of_patched("cdn-tampered")
        path = os.path.join(folder, "releases", "1.1.0", "patch-from-1.0.0.zip")
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        return folder

    def hostile(self, name, edit):
        """A patch whose index's file list `edit` changed, signed into the
        manifest as a release engineer's mistake would be."""
        folder = self.copy_of_patched("cdn-hostile-" + name.replace(".", "-").replace("/", "-"))
        path = os.path.join(folder, "releases", "1.1.0", "patch-from-1.0.0.zip")
        with zipfile.ZipFile(path) as z:
            entries = {info.filename: z.read(info) for info in z.infolist()}
        index = json.loads(entries["patch.json"])
        index["files"] = edit(index["files"])
        entries["patch.json"] = json.dumps(index, separators=(",", ":")).encode()
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in entries.items():
                z.writestr(entry, data)
        self.sign_patched(folder, path)
        return folder

    @staticmethod
    def sign_patched(folder, patch):
        CdnFolder(folder).sign("1.1.0", {
            "releases/1.1.0/client.zip": os.path.join(folder, "releases", "1.1.0", "client.zip"),
            "releases/1.1.0/patch-from-1.0.0.zip": patch})

    def test_a_patch_no_smaller_than_the_package_is_never_fetched(self):
        folder = self.copy_of_patched("cdn-oversized")
        path = os.path.join(folder, "releases", "1.1.0", "patch-from-1.0.0.zip")
        with open(path, "wb") as f:
            f.write(os.urandom(os.path.getsize(self.new_package)))
        self.sign_patched(folder, path)
        _, tree, requests, _ = self.update(folder, "oversized")
        self.assertEqual([uri for uri, _ in requests], [FULL])
        if not TARGET.windows:
            self.assertEqual(tree, self.full_tree)

    @unittest.skipIf(TARGET.windows, "the full installation needs the data link, which Wine cannot make")
    def test_after_a_failed_patch_a_killed_run_goes_on_with_the_package(self):
        root = os.path.join(self.work.dir, "killed")
        installed_root(root, "1.0.0", self.old_files, self.old_package)
        with open(os.path.join(root, "1.0.0", "Dravon.ini"), "wb") as f:
            f.write(SETTINGS)
        with open(os.path.join(root, "1.0.0", "assets", "text-010.txt"), "ab") as f:
            f.write(b"edited by the player")  # the patch cannot apply
        partial = os.path.join(root, ".partial", sha256_file(self.new_package))
        slow = "location /cdn/releases/ {{ alias {}/releases/; limit_rate 1m; }}".format(self.patched)
        server = cdn(self.patched, slow).start()
        self.addCleanup(server.stop)
        env = environment()
        first = subprocess.Popen(trusted_command(TARGET.command(LAUNCHER, "-root", root, "-install-only")), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not (os.path.exists(partial) and os.path.getsize(partial) > 2 << 20):
            self.assertLess(time.monotonic(), deadline, "the package download did not begin")
            if first.poll() is not None:
                self.fail(first.communicate())
            time.sleep(0.05)
        first.send_signal(signal.SIGKILL)
        first.communicate()
        kept = os.path.getsize(partial)

        run = launch(root)
        self.assertEqual(run.status, 0, run)
        log = server.wait_for_log(lambda e: e["uri"] == FULL and e["status"] == 206)
        requests = [(e["uri"], e["status"], e["range"]) for e in log if "/releases/" in e["uri"]]
        self.assertEqual(requests[0][:2], (PATCH, 200))
        self.assertEqual(requests[1][:2], (FULL, 200))
        self.assertEqual(requests[2:], [(FULL, 206, f"bytes={kept}-")], "the patch was fetched again")
        self.assertEqual(release_tree(os.path.join(root, "1.1.0")), self.full_tree)


if __name__ == "__main__":
    unittest.main()
