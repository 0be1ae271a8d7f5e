"""-repair with the real launcher against nginx: a release damaged the way
players' disks damage them (a DLL quarantined, a pack file changed) is
installed again from the CDN and named file by file; an intact one costs no
download. Linux only: Wine cannot make the data junction a full installation
needs (the Windows error box that offers Repair: test_error_box)."""
import os
import signal
import subprocess
import time
import unittest

from harness import require_root, trusted_command
from release_kit import (TARGET, Workspace, cdn, client_files, environment, launch, package_requests, progress_line,
                         sha256_file)

SETTINGS = b"[video]\nwidth=1920\n"


def repair(root):
    return launch(root, extra=["-repair"])


@unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
class RepairTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        # Packages at 2 MiB/s: a 4 MiB one takes two seconds, long enough to
        # stop a repair halfway.
        slow = "location /cdn/releases/ {{ alias {}/releases/; limit_rate 2m; }}".format(self.ws.cdn.directory)
        self.server = cdn(self.ws.cdn.directory, slow).start()
        self.addCleanup(self.server.stop)
        self.files = client_files({"pellix/ui-big.zip": os.urandom(4 << 20)})
        self.package = self.ws.cdn.release("1.0.0", self.files)
        self.assertEqual(launch(self.ws.root).status, 0)
        self.release = os.path.join(self.ws.root, "1.0.0")
        self.write("Dravon.ini", SETTINGS)
        with open(os.path.join(self.ws.root, "data", "save.dat"), "wb") as f:
            f.write(b"the player's save")

    def write(self, name, data):
        with open(os.path.join(self.release, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.release, name), "rb") as f:
            return f.read()

    def test_a_deleted_dll_and_a_changed_pack_file_are_restored(self):
        os.remove(os.path.join(self.release, "Balvane.dll"))
        big = bytearray(self.read("pellix/ui-big.zip"))
        big[1000] ^= 0xFF  # same size, other bytes
        self.write("pellix/ui-big.zip", bytes(big))

        run = repair(self.ws.root)
        self.assertEqual((run.status, run.stderr), (0, ""), run)
        self.assertEqual(run.stdout, progress_line("1.0.0", self.package) +
                         "Repaired Balvane.dll\nRepaired pellix/ui-big.zip\nUlmor 1.0.0 ready\n")
        for name in ("Balvane.dll", "pellix/ui-big.zip", "Ulmor.exe", "lineup.json"):
            self.assertEqual(self.read(name), self.files[name], name)
        self.assertEqual(self.read("Dravon.ini"), SETTINGS)
        self.assertEqual(self.read("data/save.dat"), b"the player's save")
        self.assertEqual(len(package_requests(self.server)), 2)

        again = repair(self.ws.root)
        self.assertEqual((again.status, again.stdout, again.stderr), (0, "Ulmor 1.0.0 ready\n", ""))
        self.assertEqual(len(package_requests(self.server)), 2, "an intact release was downloaded again")

    def test_a_release_without_a_record_is_installed_again_once(self):
        os.remove(os.path.join(self.ws.root, "1.0.0.files"))
        run = repair(self.ws.root)
        self.assertEqual((run.status, run.stderr), (0, ""), run)
        self.assertEqual(run.stdout, progress_line("1.0.0", self.package) +
                         "Reinstalled Ulmor 1.0.0: it had no record of its files\nUlmor 1.0.0 ready\n")
        self.assertEqual(self.read("Dravon.ini"), SETTINGS)
        self.assertEqual(repair(self.ws.root).stdout, "Ulmor 1.0.0 ready\n")
        self.assertEqual(len(package_requests(self.server)), 2)

    def test_a_repair_stopped_midway_goes_on_where_it_stopped(self):
        os.remove(os.path.join(self.release, "Balvane.dll"))
        partial = os.path.join(self.ws.root, ".partial", sha256_file(self.package))
        cmd = trusted_command(TARGET.command("ulmor-launcher-e2e", "-root", TARGET.path(self.ws.root),
                                             "-install-only", "-repair"))
        stopped = subprocess.Popen(cmd, env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not (os.path.exists(partial) and os.path.getsize(partial) >= 1 << 20):
                self.assertIsNone(stopped.poll(), "the repair ended before its download was half done")
                self.assertLess(time.monotonic(), deadline, "the download never got far enough")
                time.sleep(0.01)
        finally:
            stopped.send_signal(signal.SIGKILL)
            stopped.wait()

        run = repair(self.ws.root)
        self.assertEqual((run.status, run.stderr), (0, ""), run)
        self.assertIn("Repaired Balvane.dll\n", run.stdout)
        self.assertEqual(self.read("Balvane.dll"), self.files["Balvane.dll"])
        self.assertEqual(self.read("Dravon.ini"), SETTINGS)
        resumed = self.server.wait_for_log(lambda e: e["status"] == 206)
        self.assertTrue(any(e["status"] == 206 and e["range"].startswith("bytes=") for e in package_requests(self.server)),
                        resumed)

    def test_without_repair_a_damaged_release_starts_as_before(self):
        os.remove(os.path.join(self.release, "Balvane.dll"))
        run = launch(self.ws.root)
        self.assertEqual((run.status, run.stdout, run.stderr), (0, "Ulmor 1.0.0 ready\n", ""))
        self.assertEqual(len(package_requests(self.server)), 1)


if __name__ == "__main__":
    unittest.main()
