"""The error box as a player sees it: the .exe under Wine on a virtual X
display (Xvfb) fails on a bad "active.json" in its default release root and
shows a box captioned "Ulmor Launcher" with the error and an icon (the
picture shows it is the stop icon). A release whose Ulmor.exe is gone gets a
box that offers Repair, which installs the release again.
window_probe finds the box, reads it, saves a picture of it into the build
tree and presses OK; meanwhile a second launcher proves that both locks were
already free while the box was open.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Target, require_root, trusted_command
from harness.display import WineDisplay, stop_process
from release_kit import Workspace, cdn, client_files, package_requests, premade_root, record_text, sha256_file

TARGET = Target.from_environment()
ERROR = "invalid stable version"
# The box says what kind of failure it is, the exact error beneath.
BOX_TEXT = "Something went wrong with the Ulmor installation.\\n\\n" + ERROR


@unittest.skipUnless(TARGET.windows, "the error box is the Windows build's; Linux shows none")
class ErrorBox(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ulmor-e2e-error-box-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        display = WineDisplay(TARGET.bin_dir, TARGET.environment()).start()
        self.addCleanup(display.stop)
        self.env = display.env
        self.cache = os.path.join(self.tmp, "cache")
        self.root = os.path.join(self.cache, "Ulmor", "releases")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "active.json"), "w") as f:
            f.write("null")
        artifacts = os.environ.get("ULMOR_E2E_ARTIFACTS", self.tmp)
        os.makedirs(artifacts, exist_ok=True)
        self.screenshot = os.path.join(artifacts, "error-box.bmp")

    def launcher(self, *args):
        exe = TARGET.path(os.path.join(TARGET.bin_dir, "ulmor-launcher-e2e.exe"))
        line = f"set LocalAppData={TARGET.path(self.cache)}&& {exe} {' '.join(args)}"
        return subprocess.Popen(["wine", "cmd", "/c", line], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def probe_box(self, screenshot):
        """window_probe in its box mode, once it reported the box (or none)."""
        probe = subprocess.Popen(["wine", os.path.join(TARGET.bin_dir, "window_probe.exe"), "box", "60000",
                                  TARGET.path(screenshot)], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(stop_process, probe)
        report = {}
        for line in probe.stdout:
            key, _, value = line.rstrip("\n").partition(" ")
            report[key] = value
            if key == "open" or key == "no":
                break
        return probe, report

    def press(self, probe, button):
        probe.stdin.write(button + "\n")
        probe.stdin.flush()
        self.assertEqual(probe.wait(timeout=60), 0)

    def test_a_failed_run_shows_the_error_box_with_both_locks_free(self):
        first = self.launcher()
        self.addCleanup(stop_process, first)
        probe, report = self.probe_box(self.screenshot)
        self.assertIn("open", report, f"no error box appeared; the launcher's status: {first.poll()}")
        self.assertEqual(report["text"], BOX_TEXT)
        self.assertEqual((report["icon"], report["foreground"], report["retry"]), ("shown", "yes", "none"))
        self.assertEqual(report["screenshot"], "saved")
        self.assertIsNone(first.poll(), "the launcher went on before the box was closed")

        # The box is open: the installation lock is gone and a second
        # launcher gets past both locks to the same record error.
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))
        second = self.launcher("-install-only")
        out, err = second.communicate(timeout=120)
        self.assertEqual((second.returncode, out, err), (1, "", ERROR + "\n"))

        self.press(probe, "ok")
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, out, err), (1, "", ERROR + "\n"))
        self.assertGreater(os.path.getsize(self.screenshot), 1000)

    def test_servers_out_of_reach_on_a_first_install_offer_retry_in_the_box(self):
        os.remove(os.path.join(self.root, "active.json"))  # nothing installed; no CDN listens
        launcher = self.launcher()
        self.addCleanup(stop_process, launcher)
        probe, report = self.probe_box(os.path.join(os.path.dirname(self.screenshot), "error-box-retry.bmp"))
        self.assertIn("open", report, f"no error box appeared; the launcher's status: {launcher.poll()}")
        sentence = "Ulmor could not reach its servers. Check your internet connection, then try again."
        self.assertTrue(report["text"].startswith(sentence + "\\n\\nGet \""), report["text"])
        self.assertEqual((report["foreground"], report["retry"]), ("yes", "shown"))
        self.press(probe, "retry")  # the run again, and its box
        probe, report = self.probe_box(os.path.join(self.tmp, "again.bmp"))
        self.assertIn("open", report, "Retry ran nothing again")
        self.press(probe, "cancel")
        out, err = launcher.communicate(timeout=60)
        self.assertEqual((launcher.returncode, out), (1, ""))
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)  # each run's error, as ever
        self.assertTrue(lines[0].startswith('Get "https://localhost:'), err)

    def test_a_missing_client_executable_offers_repair(self):
        require_root()
        ws = Workspace()
        self.addCleanup(ws.remove)
        files = client_files()
        package = ws.cdn.release("1.0.0", files)
        server = cdn(ws.cdn.directory).start()
        self.addCleanup(server.stop)
        premade_root(ws.root, files=files)
        with open(os.path.join(ws.root, "active.json"), "w") as f:
            f.write(record_text("1.0.0", sha256_file(package)))
        os.remove(os.path.join(ws.root, "1.0.0", "Ulmor.exe"))
        screenshot = os.path.join(os.path.dirname(self.screenshot), "error-box-repair.bmp")

        def start():
            cmd = trusted_command(["wine", os.path.join(TARGET.bin_dir, "ulmor-launcher-e2e.exe"), "-root",
                                   TARGET.path(ws.root)])
            run = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, encoding="utf-8", errors="replace")
            self.addCleanup(stop_process, run)
            return run

        # Close: the run ends as before, nothing downloaded.
        first = start()
        probe, report = self.probe_box(screenshot)
        self.assertIn("open", report, f"no error box appeared; the launcher's status: {first.poll()}")
        self.assertIn("Ulmor.exe", report["text"])
        self.assertEqual(report["buttons"].replace("&", ""), "Repair|Close")
        self.press(probe, "no")
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, out), (1, ""))
        self.assertIn("Ulmor.exe", err)
        self.assertEqual(package_requests(server), [])

        # Repair: the same release is installed again (under Wine it gets
        # as far as the data junction, which Wine cannot make).
        second = start()
        probe, report = self.probe_box(screenshot)
        self.assertIn("open", report)
        self.press(probe, "yes")
        server.wait_for_log(lambda e: "/releases/" in e["uri"], timeout=120)
        self.assertEqual(package_requests(server)[0]["uri"], "/cdn/releases/1.0.0/client.zip")


if __name__ == "__main__":
    unittest.main()
