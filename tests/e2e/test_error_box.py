"""The error box as a player sees it: the .exe under Wine on a virtual X
display (Xvfb) fails on a bad "active.json" in its default release root and
shows a box captioned "Ulmor Launcher" with the error and an icon (the
picture shows it is the stop icon).
window_probe finds the box, reads it, saves a picture of it into the build
tree and presses OK; meanwhile a second launcher proves that both locks were
already free while the box was open.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Target
from harness.display import WineDisplay, stop_process

TARGET = Target.from_environment()
ERROR = "invalid stable version"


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

    def test_a_failed_run_shows_the_error_box_with_both_locks_free(self):
        first = self.launcher()
        self.addCleanup(stop_process, first)
        probe = subprocess.Popen(["wine", os.path.join(TARGET.bin_dir, "window_probe.exe"), "box", "60000",
                                  TARGET.path(self.screenshot)], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(stop_process, probe)
        report = {}
        for line in probe.stdout:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "open" or key == "no":
                report[key] = value
                break
            report[key] = value
        self.assertIn("open", report, f"no error box appeared; the launcher's status: {first.poll()}")
        self.assertEqual(report["text"], ERROR)
        self.assertEqual(report["icon"], "shown")
        self.assertEqual(report["screenshot"], "saved")
        self.assertIsNone(first.poll(), "the launcher went on before the box was closed")

        # The box is open: the installation lock is gone and a second
        # launcher gets past both locks to the same record error.
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))
        second = self.launcher("-install-only")
        out, err = second.communicate(timeout=120)
        self.assertEqual((second.returncode, out, err), (1, "", ERROR + "\n"))

        probe.stdin.write("ok\n")
        probe.stdin.flush()
        self.assertEqual(probe.wait(timeout=60), 0)
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, out, err), (1, "", ERROR + "\n"))
        self.assertGreater(os.path.getsize(self.screenshot), 1000)


if __name__ == "__main__":
    unittest.main()
