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
import time
import unittest

from harness import Target

TARGET = Target.from_environment()
ERROR = "invalid stable version"


def free_display():
    for n in range(90, 190):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise unittest.SkipTest("no free X display number")


@unittest.skipUnless(TARGET.windows, "the error box is the Windows build's; Linux shows none")
@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed (Debian package xvfb)")
class ErrorBox(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ulmor-e2e-error-box-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        display = free_display()
        self.xvfb = subprocess.Popen(["Xvfb", f":{display}", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.xvfb)
        for _ in range(200):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.05)
        else:
            self.fail("Xvfb did not start")
        # A prefix of its own: the shared one's Wine processes were started
        # without a display, and a box shown through them never appears.
        prefix = os.path.join(os.path.dirname(TARGET.bin_dir), "wineprefix-display")
        self.env = TARGET.environment({"DISPLAY": f":{display}", "WINEPREFIX": prefix})
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            # Made without a display, so that no installer dialog waits for
            # a click, and without the .NET and HTML engines it would offer.
            quiet = {k: v for k, v in self.env.items() if k != "DISPLAY"} | {"WINEDLLOVERRIDES": "mscoree,mshtml="}
            for step in (["wineboot", "-i"], ["wineserver", "-k"]):
                subprocess.run(step, env=quiet, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)
        # One server for every Wine process of the test, started here with no
        # inherited output streams (a server left from a killed run knows a
        # display that is gone). Launcher and probe starting together would
        # otherwise race to start one each and never see each other's windows.
        for step in (["wineserver", "-k"], ["wineserver", "-p"], ["wine", "wineboot"]):
            subprocess.run(step, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
        self.cache = os.path.join(self.tmp, "cache")
        self.root = os.path.join(self.cache, "Ulmor", "releases")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "active.json"), "w") as f:
            f.write("null")
        artifacts = os.environ.get("ULMOR_E2E_ARTIFACTS", self.tmp)
        os.makedirs(artifacts, exist_ok=True)
        self.screenshot = os.path.join(artifacts, "error-box.bmp")

    @staticmethod
    def stop(process):
        # Not communicate(): Wine's server may hold the pipes open for ever.
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                stream.close()

    def launcher(self, *args):
        exe = TARGET.path(os.path.join(TARGET.bin_dir, "ulmor-launcher-e2e.exe"))
        line = f"set LocalAppData={TARGET.path(self.cache)}&& {exe} {' '.join(args)}"
        return subprocess.Popen(["wine", "cmd", "/c", line], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_a_failed_run_shows_the_error_box_with_both_locks_free(self):
        first = self.launcher()
        self.addCleanup(self.stop, first)
        probe = subprocess.Popen(["wine", os.path.join(TARGET.bin_dir, "window_probe.exe"), "box", "60000",
                                  TARGET.path(self.screenshot)], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop, probe)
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
