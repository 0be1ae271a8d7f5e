"""Old releases pruned after updates: the real launcher through five updates
in a row, with the default build (the active and the previous release stay)
and with one built to keep every release. Linux only: Wine cannot make the
data junction, so no full installation runs there."""
import os
import subprocess
import unittest

from harness import require_root
from release_kit import TARGET, Workspace, cdn, client_files, launch

KEEP_ALL_LAUNCHER = "ulmor-launcher-e2e-keep-all"  # built with ULMOR_KEEP_RELEASES=0
VERSIONS = ["1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0"]
SETTINGS = b"[video]\nwidth=1920\n"


@unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
class PruneTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        server = cdn(self.ws.cdn.directory).start()
        self.addCleanup(server.stop)

    def releases(self):
        """The release folders, oldest first, each with its file record."""
        folders = [n for n in os.listdir(self.ws.root) if n[0].isdigit() and os.path.isdir(os.path.join(self.ws.root, n))]
        records = sorted(n for n in os.listdir(self.ws.root) if n.endswith(".files"))
        self.assertEqual(records, sorted(f + ".files" for f in folders))
        return sorted(folders, key=lambda v: tuple(map(int, v.split("."))))

    def update_five_times(self, launcher):
        """A fresh install and five updates, the player's settings and data
        written into the first release."""
        for i, version in enumerate(VERSIONS):
            self.ws.cdn.release(version, client_files({"lineup.json": version.encode()}))
            run = launch(self.ws.root, launcher=launcher)
            self.assertEqual((run.status, run.stderr), (0, ""), run)
            if i == 0:
                with open(os.path.join(self.ws.root, version, "Dravon.ini"), "wb") as f:
                    f.write(SETTINGS)
                with open(os.path.join(self.ws.root, "data", "save.dat"), "wb") as f:
                    f.write(b"the player's save")

    def assertPlayerStateIntact(self):
        with open(os.path.join(self.ws.root, "1.5.0", "Dravon.ini"), "rb") as f:
            self.assertEqual(f.read(), SETTINGS)
        with open(os.path.join(self.ws.root, "data", "save.dat"), "rb") as f:
            self.assertEqual(f.read(), b"the player's save")
        with open(os.path.join(self.ws.root, "1.5.0", "data", "save.dat"), "rb") as f:
            self.assertEqual(f.read(), b"the player's save")

    def test_the_default_keeps_the_active_and_the_previous_release(self):
        self.update_five_times("ulmor-launcher-e2e")
        self.assertEqual(self.releases(), ["1.4.0", "1.5.0"])
        self.assertPlayerStateIntact()
        self.assertEqual([n for n in os.listdir(self.ws.root) if n.startswith(".")], [], "a leftover folder stayed")

    def test_a_busy_release_stays_and_goes_with_a_later_run(self):
        """chattr +i stands in for a client still running from the folder:
        not even root can move or delete it. The next run, with no update,
        removes it once it can."""
        for version in VERSIONS[:2]:
            self.ws.cdn.release(version, client_files({"lineup.json": version.encode()}))
            self.assertEqual(launch(self.ws.root).status, 0)
        busy = os.path.join(self.ws.root, "1.0.0")
        if subprocess.run(["chattr", "+i", busy], capture_output=True).returncode != 0:
            self.skipTest("chattr +i needs root and a file system that has it")
        self.addCleanup(subprocess.run, ["chattr", "-i", busy], capture_output=True)
        self.ws.cdn.release("1.2.0", client_files())
        run = launch(self.ws.root)
        self.assertEqual((run.status, run.stderr), (0, ""), run)
        self.assertIn("1.0.0", self.releases())
        self.assertEqual(subprocess.run(["chattr", "-i", busy]).returncode, 0)

        again = launch(self.ws.root)
        self.assertEqual((again.status, again.stdout, again.stderr), (0, "Ulmor 1.2.0 ready\n", ""))
        self.assertEqual(self.releases(), ["1.1.0", "1.2.0"])

    def test_a_build_keeping_all_keeps_every_release(self):
        self.update_five_times(KEEP_ALL_LAUNCHER)
        self.assertEqual(self.releases(), VERSIONS)
        self.assertPlayerStateIntact()


if __name__ == "__main__":
    unittest.main()
