"""The launcher installing onto a disk that fills up: once while the package
downloads, once while it unpacks. Either way the run ends with the system's
"No space left on device" error naming the file, no stage is left behind,
and the release installed before stays recorded, whole and startable.

The release root lives on a small tmpfs mounted in a private mount
namespace, so this needs root and Linux.
"""
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_hostile as hostile
from harness import ScriptServer, Target, require_root, trusted_command

TARGET = Target.from_environment()
DISK = "8m"
NO_SPACE = os.strerror(28)


def launcher(root):
    return shlex.join(trusted_command(TARGET.command("ulmor-launcher-e2e", "-install-only", "-root", root)))


@unittest.skipIf(TARGET.windows, "tmpfs and mount namespaces are Linux's")
class FullDisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_root()
        cls.work = tempfile.mkdtemp(prefix="ulmor-e2e-full-disk-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.installed = hostile.publish(cls.work, "1.0.0", 1 << 20)
        # Too big to download into what is left of the disk...
        cls.big = hostile.publish(cls.work, "1.1.0", 12 << 20)
        # ...and small to download, too big once unpacked.
        cls.bomb = hostile.publish(cls.work, "1.2.0", 12 << 20, payload=lambda n: b"\0" * n)
        cls.server = ScriptServer(host=TARGET.host, port=hostile.PORT).start()
        cls.addClassCleanup(cls.server.stop)

    def serve(self, release, version):
        manifest, package = release
        self.server.routes["/cdn/stable.json"] = lambda x: x.respond(manifest)
        self.server.routes[f"/cdn/releases/{version}/client.zip"] = lambda x: x.respond(package)

    def run_on_small_disk(self, release, version):
        """Installs 1.0.0 on a fresh small disk, then tries `version`; returns
        the failed run's stderr, the root's listing, a copy of the 1.0.0 tree
        before and after, and the output of an offline run afterwards."""
        disk = tempfile.mkdtemp(prefix="disk-", dir=self.work)
        out = tempfile.mkdtemp(prefix="out-", dir=self.work)
        root = os.path.join(disk, "releases")
        script = f"""
            set -u
            mount -t tmpfs -o size={DISK} tmpfs {disk} || exit 90
            {launcher(root)} >{out}/install.out 2>&1 || exit 91
            cp -a {root}/1.0.0 {out}/before
            cp {root}/active.json {out}/active-before.json
            touch {out}/ready-for-update
            while [ ! -e {out}/go ]; do sleep 0.05; done
            {launcher(root)} >{out}/update.out 2>{out}/update.err
            echo $? >{out}/update.status
            ls -a {root} >{out}/listing
            cp -a {root}/1.0.0 {out}/after
            cp {root}/active.json {out}/active-after.json
            touch {out}/ready-for-offline
            while [ ! -e {out}/offline ]; do sleep 0.05; done
            {launcher(root)} >{out}/offline.out 2>&1
            echo $? >>{out}/offline.out
        """
        self.serve(self.installed, "1.0.0")
        shell = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                 env=TARGET.environment(), stdin=subprocess.DEVNULL)
        try:
            self.wait_for(shell, os.path.join(out, "ready-for-update"))
            self.serve(release, version)
            open(os.path.join(out, "go"), "w").close()
            self.wait_for(shell, os.path.join(out, "ready-for-offline"))
            # Offline now: every connection breaks off in the handshake.
            self.server.cut_tls = set(range(self.server.connections, self.server.connections + 8))
            open(os.path.join(out, "offline"), "w").close()
            self.assertEqual(shell.wait(timeout=120), 0)
        finally:
            if shell.poll() is None:
                shell.kill()
                shell.wait()
            self.server.cut_tls = set()
        read = lambda name: open(os.path.join(out, name)).read()
        return read, out

    def wait_for(self, shell, path):
        for _ in range(2400):
            if os.path.exists(path):
                return
            if shell.poll() is not None:
                self.fail(f"the disk script stopped early with status {shell.returncode}")
            try:
                shell.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
        self.fail(f"timed out waiting for {path}")

    def test_a_full_disk_keeps_the_installed_release(self):
        # A download is written under .partial/, named by the package's SHA-256.
        downloading = os.path.join(".partial", hashlib.sha256(self.big[1]).hexdigest())
        for name, release, version, file in [("during download", self.big, "1.1.0", downloading),
                                              ("during unpacking", self.bomb, "1.2.0", "assets.bin")]:
            with self.subTest(name):
                read, out = self.run_on_small_disk(release, version)
                err = read("update.err")
                print(f"\n{name}: {err.strip()}", file=sys.stderr)
                self.assertEqual(read("update.status").strip(), "1", read("update.out"))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("write "), err)
                self.assertTrue(err.rstrip("\n").endswith(f"{file}: {NO_SPACE}"), err)
                listing = read("listing").split()
                self.assertFalse([n for n in listing if n.startswith(".stage-")], listing)
                # Bytes without a validator to resume them are not kept; a
                # checked package is, for the next attempt.
                self.assertEqual(".partial" in listing, name == "during unpacking", listing)
                self.assertNotIn(version, listing)
                self.assertEqual(read("active-after.json"), read("active-before.json"))
                self.assertEqual(hostile.snapshot(os.path.join(out, "after")),
                                 hostile.snapshot(os.path.join(out, "before")))
                self.assertEqual(read("offline.out"),
                                 "Network unavailable. Starting the installed release.\nUlmor 1.0.0 ready\n0\n")


if __name__ == "__main__":
    unittest.main()
