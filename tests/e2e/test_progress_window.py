"""The progress window as a player sees it: the .exe under Wine on a virtual
X display (Xvfb), downloading from a throttled CDN. window_probe finds the
window, reads its texts and bar, pictures it and presses its buttons (Esc
for Cancel, Retry, Close, Play). A script server plays the CDN that hangs,
stalls or cuts a download.

Wine cannot make the data junction, so every installation here ends with
that error, shown in the window: the cases run up to it. Pictures of the
window in each state at 100% and 200% scaling are kept in the build tree
(e2e-artifacts/progress-window-*-100.bmp and -200.bmp).
"""
import os
import re
import subprocess
import time
import unittest

from harness import ScriptServer, require_root, trusted_command
from harness.display import WineDisplay, stop_process
from release_kit import (PORT, TARGET, Workspace, cdn, client_files, package_requests, premade_root, progress_line,
                         record_text, sha256_file, stages, wait_for_report)

CANCELLED_NOTICE = "Update cancelled. Starting the installed release.\n"
# Incompressible, so that the package is as large as its files.
BIG_FILES = client_files({"pellix/ui-big.zip": os.urandom(6 << 20)})
RATE = 1 << 20  # bytes per second: the download takes about six seconds
SLOW_PACKAGES = "location /cdn/releases/ {{ alias {root}/releases/; limit_rate {rate}; }}"
AMOUNT = re.compile(r"^(\d+\.\d) of (\d+\.\d) MB")
# Deflates a thousandfold: more than the launcher writes while a package
# downloads, so this file and every one after it are unpacked once the
# package is checked, in a phase of its own that the window shows.
UNPACKED_AFTER_THE_CHECK = {"pellix/a-zeros.pak": bytes(128 << 20)}


class Probe:
    """window_probe in its progress mode: one command, one answer line."""

    def __init__(self, env):
        self.process = subprocess.Popen(["wine", os.path.join(TARGET.bin_dir, "window_probe.exe"), "progress"],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def texts(self):
        return dict(field.split("=", 1) for field in self.ask("texts").split("\t"))

    def stop(self):
        stop_process(self.process)


def artifact(name):
    folder = os.environ.get("ULMOR_E2E_ARTIFACTS", os.path.join(os.path.dirname(TARGET.bin_dir), "e2e-artifacts"))
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


@unittest.skipUnless(TARGET.windows, "the progress window is the Windows build's")
class ProgressWindowTest(unittest.TestCase):
    DPI = 96
    SCREEN = "1280x1024"

    @classmethod
    def setUpClass(cls):
        require_root()
        display = WineDisplay(TARGET.bin_dir, TARGET.environment(), dpi=cls.DPI, screen=cls.SCREEN).start()
        cls.addClassCleanup(display.stop)
        cls.env = display.env

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.probe = Probe(self.env)
        self.addCleanup(self.probe.stop)
        # The probe is up, and the window of the test before has gone (a
        # process that ended takes Wine a moment to clear away).
        self.assertEqual(self.probe.ask("gone 5000"), "gone")

    def serve(self):
        """nginx on the launcher's port, packages throttled."""
        server = cdn(self.ws.cdn.directory, SLOW_PACKAGES.format(root=self.ws.cdn.directory, rate=RATE)).start()
        self.addCleanup(server.stop)
        return server

    def serve_slowly(self, version="1.4.0"):
        """Publishes a large `version` and serves it; returns its package."""
        package = self.ws.cdn.release(version, BIG_FILES)
        self.server = self.serve()
        return package

    def start(self, *args, program="ulmor-launcher-e2e"):
        cmd = trusted_command(["wine", os.path.join(TARGET.bin_dir, program + ".exe"), "-root",
                               TARGET.path(self.ws.root), *args])
        launcher = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, encoding="utf-8", errors="replace")
        self.addCleanup(stop_process, launcher)
        return launcher

    def window_at_download(self, launcher, package, version="1.4.0"):
        """Waits for the download's progress line; the window must follow
        within a second."""
        self.assertEqual(launcher.stdout.readline(), progress_line(version, package))
        self.assertEqual(self.probe.ask("wait 1000"), "found", "no window within a second of the download")

    def texts_once(self, condition, timeout=60, what="the texts waited for"):
        """The window's texts once `condition` holds for them."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            texts = self.probe.texts()
            if condition(texts):
                return texts
            time.sleep(0.1)
        self.fail(f"the window never showed {what}")

    def wait_for_failure(self, previous=""):
        """The window's texts once it shows a failure other than `previous`."""
        return self.texts_once(lambda t: t["failure"] and t["details"] != previous, what="a failure")

    def finish(self, launcher, timeout=30):
        out, err = launcher.communicate(timeout=timeout)
        return launcher.returncode, out, err

    def shot(self, name):
        self.assertEqual(self.probe.ask("shot " + TARGET.path(artifact(f"{name}-{self.DPI * 100 // 96}.bmp"))),
                         "saved")

    def script_cdn(self, package_route, version="1.4.0", files=BIG_FILES):
        """The release published and served by `package_route`; returns the
        package and the server."""
        package = self.ws.cdn.release(version, files)
        with open(os.path.join(self.ws.cdn.directory, "stable.json"), "rb") as f:
            manifest = f.read()
        server = ScriptServer(host=TARGET.host, port=PORT, routes={
            "/cdn/stable.json": lambda x: x.respond(manifest),
            f"/cdn/releases/{version}/client.zip": package_route,
        }).start()
        self.addCleanup(server.stop)
        return package, server


class ProgressWindow(ProgressWindowTest):
    def test_download_progress_then_the_failure_closed_in_the_window(self):
        package = self.serve_slowly()
        launcher = self.start()
        self.window_at_download(launcher, package)
        first = self.texts_once(lambda t: AMOUNT.match(t["status"]))
        self.assertEqual(first["heading"], "Installing Ulmor 1.4.0")
        self.assertRegex(first["status"], AMOUNT)
        self.assertEqual((first["button"], first["retry"]), ("Cancel", "hidden"))
        width = int(first["size"].split("x")[0])
        self.assertLess(width, 600, "the window is too wide for 100% scaling")

        # Meanwhile another launcher finds the installation busy, as ever.
        busy = self.start("-install-only")
        status, out, err = self.finish(busy, timeout=120)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("cannot lock Ulmor installation: "), err)  # the release root's lock

        time.sleep(1.5)
        later = self.probe.texts()
        self.assertEqual(self.probe.ask("shot " + TARGET.path(artifact("progress-window-100.bmp"))), "saved")
        self.assertGreater(float(AMOUNT.match(later["status"]).group(1)), float(AMOUNT.match(first["status"]).group(1)))
        self.assertGreater(int(later["bar"]), int(first["bar"]))
        self.assertRegex(later["status"], r" \u00b7 \d[\d,]*(\.\d)? (MB|KB)/s")

        failed = self.wait_for_failure()
        self.assertIn("not supported", failed["details"])  # Wine's junction
        self.assertEqual((failed["button"], failed["retry"]), ("Close", "shown"))
        self.assertEqual(self.probe.ask("shot " + TARGET.path(artifact("progress-window-error-100.bmp"))), "saved")
        self.assertIsNone(launcher.poll(), "the launcher went on before the player chose")

        self.assertEqual(self.probe.ask("press close"), "pressed")
        self.assertEqual(self.probe.ask("box 2000"), "none", "a second error box appeared")
        status, out, err = self.finish(launcher)
        self.assertEqual((status, out, err), (1, "", failed["details"] + "\n"))
        self.assertEqual(stages(self.ws.root), [])

    def cancel_by_esc(self, installed):
        """Esc while the window shows the download: the installation stops
        and the launcher ends within two seconds, no stage is left, the
        downloaded bytes stay for the next run; the launcher's (status,
        stdout, stderr)."""
        if installed:
            premade_root(self.ws.root)
        package = self.serve_slowly("1.1.0")
        launcher = self.start()
        self.window_at_download(launcher, package, "1.1.0")
        time.sleep(1)
        self.assertEqual(self.probe.ask("esc"), "sent")
        pressed = time.monotonic()
        # The window goes only once the installation has stopped.
        self.assertEqual(self.probe.ask("gone 2000"), "gone", "the installation did not stop within 2 seconds")
        result = self.finish(launcher)
        self.assertLess(time.monotonic() - pressed, 2, "the launcher did not end within 2 seconds")
        self.assertEqual(stages(self.ws.root), [])
        partial = os.path.join(self.ws.root, ".partial")
        self.assertTrue(os.path.isdir(partial) and os.listdir(partial), "the downloaded bytes were not kept")
        return result

    def test_cancel_starts_the_installed_release(self):
        self.assertEqual(self.cancel_by_esc(installed=True), (0, CANCELLED_NOTICE + "Ulmor 1.0.0 ready\n", ""))
        self.assertIsNotNone(wait_for_report(os.path.join(self.ws.root, "1.0.0")), "1.0.0 was not started")

    def test_cancel_without_a_release_ends_the_run_without_a_box(self):
        self.assertEqual(self.cancel_by_esc(installed=False), (1, "", "installation cancelled\n"))
        self.assertEqual(self.probe.ask("box 500"), "none")

    def test_cancel_while_unpacking_keeps_the_package_for_the_next_run(self):
        """Esc while the window shows "Unpacking…": the installed release
        starts, and the next run installs from the kept package without a
        request (under Wine, up to the junction)."""
        # Many small files, so that unpacking lasts long enough to be stopped.
        files = client_files({**UNPACKED_AFTER_THE_CHECK,
                              **{f"pellix/assets/{i:04}.txt": b"asset %d\n" % i * 20 for i in range(2000)}})
        package = self.ws.cdn.release("1.1.0", files)
        server = self.serve()
        premade_root(self.ws.root)
        launcher = self.start()
        self.window_at_download(launcher, package, "1.1.0")
        self.texts_once(lambda t: t["status"].startswith("Unpacking"), what="Unpacking\u2026")
        self.assertEqual(self.probe.ask("esc"), "sent")
        self.assertEqual(self.finish(launcher), (0, CANCELLED_NOTICE + "Ulmor 1.0.0 ready\n", ""))
        self.assertEqual(stages(self.ws.root), [])
        downloads = package_requests(server)
        self.assertEqual(len(downloads), 1, downloads)

        status, out, err = self.finish(self.start("-install-only"), timeout=60)
        self.assertEqual((status, out), (1, progress_line("1.1.0", package)), err)
        self.assertIn("not supported", err)  # Wine's junction, after the unpacking
        self.assertEqual(package_requests(server), downloads, "the kept package was downloaded again")

    def test_a_cut_download_is_retried_from_the_window(self):
        package = self.ws.cdn.release("1.4.0", BIG_FILES)
        with open(os.path.join(self.ws.cdn.directory, "stable.json"), "rb") as f:
            manifest = f.read()
        with open(package, "rb") as f:
            body = f.read()
        healthy = [False]
        requests = []

        def serve_package(x):
            requests.append(x.header("Range"))
            if not healthy[0]:
                x.close_mid_body(body, 0.3)
                return
            # Over about two seconds, so that the window's progress shows.
            x.respond_framed(b"", [("Content-Length", str(len(body)))])
            for at in range(0, len(body), 1 << 16):
                x.send(body[at:at + (1 << 16)])
                if not x.pause(0.02):
                    return

        server = ScriptServer(host=TARGET.host, port=PORT, routes={
            "/cdn/stable.json": lambda x: x.respond(manifest),
            "/cdn/releases/1.4.0/client.zip": serve_package,
        }).start()
        self.addCleanup(server.stop)

        launcher = self.start()
        self.window_at_download(launcher, package)
        cut = self.wait_for_failure()
        self.assertEqual((cut["heading"], cut["button"], cut["retry"]),
                         ("Ulmor 1.4.0 could not be installed", "Close", "shown"))
        # A long error wraps in its label.
        self.assertEqual(self.probe.ask("shot " + TARGET.path(artifact("progress-window-cut-100.bmp"))), "saved")
        self.assertNotIn("not supported", cut["details"])

        healthy[0] = True
        self.assertEqual(self.probe.ask("press retry"), "pressed")
        self.assertEqual(launcher.stdout.readline(), progress_line("1.4.0", package))  # each attempt's line
        again = self.texts_once(lambda t: t["retry"] == "hidden" and t["heading"].startswith("Installing"),
                                what="its progress again")
        self.assertEqual((again["heading"], again["button"]), ("Installing Ulmor 1.4.0", "Cancel"))
        # Installed up to the junction, which Wine cannot make.
        failed = self.wait_for_failure(previous=cut["details"])
        self.assertIn("not supported", failed["details"])
        self.assertEqual(len(requests), 2, requests)

        # A failure after the download keeps the package: Retry asks for nothing.
        self.assertEqual(self.probe.ask("press retry"), "pressed")
        self.assertEqual(launcher.stdout.readline(), progress_line("1.4.0", package))
        time.sleep(0.5)  # past the window's last refresh before this attempt
        self.texts_once(lambda t: t["retry"] == "shown", what="the failure again")
        self.assertEqual(len(requests), 2, requests)
        self.assertEqual(self.probe.ask("press close"), "pressed")
        status, out, err = self.finish(launcher)
        self.assertEqual((status, out, err), (1, "", failed["details"] + "\n"))

    def test_no_window_when_nothing_is_downloaded_or_only_installing(self):
        package = self.ws.cdn.release("1.0.0", client_files())
        premade_root(self.ws.root)
        with open(os.path.join(self.ws.root, "active.json"), "w") as f:
            f.write(record_text("1.0.0", sha256_file(package)))

        def windows_seen(launcher):
            seen = False
            while launcher.poll() is None:
                seen = seen or self.probe.ask("find") == "yes"
                time.sleep(0.1)
            return seen

        # Offline first: no CDN listens yet.
        offline = self.start()
        self.assertFalse(windows_seen(offline))
        self.assertEqual(offline.returncode, 0)

        self.serve()
        installed = self.start()
        self.assertFalse(windows_seen(installed))
        self.assertEqual((installed.returncode, installed.stdout.read()), (0, "Ulmor 1.0.0 ready\n"))

        self.ws.cdn.release("1.1.0", BIG_FILES)
        install_only = self.start("-install-only")
        self.assertFalse(windows_seen(install_only))
        self.assertEqual(install_only.returncode, 1)  # at the junction


class WhatThePlayerSeesWhenTheServerMisbehaves(ProgressWindowTest):
    def test_a_cdn_that_never_answers_shows_the_check_and_esc_starts_the_installed_release(self):
        premade_root(self.ws.root)
        server = ScriptServer(host=TARGET.host, port=PORT, routes={"/cdn/stable.json": lambda x: x.pause(3600)})
        self.addCleanup(server.start().stop)
        launcher = self.start()
        started = time.monotonic()
        self.assertEqual(self.probe.ask("wait 4000"), "found", "no window while the check waits")
        self.assertLess(time.monotonic() - started, 2.5, "the window came later than within 2 s")
        texts = self.probe.texts()
        self.assertEqual((texts["heading"], texts["marquee"], texts["button"], texts["caption"]),
                         ("Checking for updates\u2026", "yes", "Cancel", "Ulmor Launcher"))
        self.shot("progress-window-checking")
        self.assertEqual(self.probe.ask("esc"), "sent")
        self.assertEqual(self.finish(launcher), (0, CANCELLED_NOTICE + "Ulmor 1.0.0 ready\n", ""))
        self.assertIsNotNone(wait_for_report(os.path.join(self.ws.root, "1.0.0")), "1.0.0 was not started")

    def test_a_stalled_download_is_seen_waiting_and_resumes_after_the_stall_limit(self):
        body_of = {}
        requests = []
        stalled_at = []

        def serve_package(x):
            body = body_of["package"]
            ranges = x.header("Range")
            start = int(ranges[0].removeprefix("bytes=").removesuffix("-")) if ranges else 0
            status = "206 Partial Content" if start else "200 OK"
            fields = [("ETag", '"stall-1"'), ("Content-Length", str(len(body) - start))]
            if start:
                fields.append(("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}"))
            requests.append((ranges[0] if ranges else None, status.split()[0]))
            x.respond_framed(b"", fields, status=status)
            if start:
                x.send(body[start:])
                return
            x.send(body[:2 << 20])  # enough for a resume, then silence
            stalled_at.append(time.monotonic())
            x.pause(120)

        package, _ = self.script_cdn(serve_package)
        with open(package, "rb") as f:
            body_of["package"] = f.read()
        launcher = self.start(program="ulmor-launcher-e2e-stall")
        self.window_at_download(launcher, package)
        waiting = self.texts_once(lambda t: "Waiting for the server" in t["status"], timeout=30,
                                  what="that it waits for the server")
        self.assertLess(time.monotonic() - stalled_at[0], 7, "the stall was shown late")
        self.assertNotRegex(waiting["status"], r"/s|left", "a stalled download shows a rate or a time left")
        # (The bar's paused state shows on Windows only: Wine's progress bar has none.)
        self.shot("progress-window-waiting")
        # After the stall limit (10 s in this build) the download goes on from where it stopped.
        failed = self.wait_for_failure()
        self.assertIn("not supported", failed["details"])  # Wine's junction, past the download
        self.assertEqual(requests, [(None, "200"), (f"bytes={2 << 20}-", "206")])
        self.assertEqual(self.probe.ask("press close"), "pressed")
        self.assertEqual(self.finish(launcher)[0], 1)

    def test_a_second_launcher_brings_the_first_window_forward_instead_of_a_box(self):
        package = self.serve_slowly()
        first = self.start()
        self.window_at_download(first, package)
        self.assertEqual(self.probe.ask("steal"), "stolen")
        self.assertEqual(self.probe.texts()["foreground"], "no")
        status, out, err = self.finish(self.start(), timeout=120)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("cannot lock Ulmor installation: "), err)  # as ever
        self.assertEqual(self.probe.ask("box 1000"), "none", "a box about the busy installation appeared")
        self.assertEqual(self.probe.texts()["foreground"], "yes", "the first window was not brought forward")
        self.assertEqual(self.probe.ask("esc"), "sent")
        self.assertEqual(self.finish(first)[0], 1)

    def test_one_bar_across_the_phases_never_goes_back(self):
        """From the first show to the end (Wine's junction), sampled through
        the probe: the download, then many small files unpacked, then the
        finishing, under one heading."""
        premade_root(self.ws.root)
        files = client_files({"pellix/ui-big.zip": os.urandom(3 << 20), **UNPACKED_AFTER_THE_CHECK,
                              **{f"pellix/assets/{i:04}.txt": b"asset %d\n" % i for i in range(2000)}})
        package = self.ws.cdn.release("1.4.0", files)
        self.serve()
        launcher = self.start()
        self.window_at_download(launcher, package)
        samples = []
        while True:
            texts = self.probe.texts()
            if texts["failure"] or texts["heading"].endswith("could not be installed"):
                break
            samples.append(texts)
        bars = [int(t["bar"]) for t in samples]
        self.assertEqual(bars, sorted(bars), "the bar went back")
        self.assertEqual({t["heading"] for t in samples}, {"Updating Ulmor 1.0.0 to 1.4.0"})
        order = ["amount", "Unpacking", "Finishing"]
        phases = [next((p for p in order[1:] if t["status"].startswith(p)), "amount") for t in samples]
        self.assertEqual(phases, sorted(phases, key=order.index), "the phases came out of order")
        self.assertIn("Unpacking", phases, "no sample while unpacking")
        self.assertGreater(bars[-1], 850, "the bar did not reach the unpacking's share")
        self.assertEqual(self.probe.ask("press close"), "pressed")
        self.assertEqual(self.finish(launcher)[0], 1)

    def test_a_failed_update_offers_to_play_the_installed_release(self):
        premade_root(self.ws.root)
        package, _ = self.script_cdn(lambda x: x.close_mid_body(open(package_path[0], "rb").read(), 0.3))
        package_path = [package]
        launcher = self.start()
        self.window_at_download(launcher, package)
        failed = self.wait_for_failure()
        self.assertEqual((failed["play"], failed["retry"], failed["button"]), ("&Play 1.0.0", "shown", "Close"))
        self.shot("progress-window-play")
        self.assertEqual(self.probe.ask("press play"), "pressed")
        status, out, err = self.finish(launcher)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"Update failed: {failed['details']}. Starting the installed release.\nUlmor 1.0.0 ready\n")
        self.assertIsNotNone(wait_for_report(os.path.join(self.ws.root, "1.0.0")), "1.0.0 was not started")


class WhatThePlayerSeesAt200Percent(WhatThePlayerSeesWhenTheServerMisbehaves):
    """The same, pictured at 200%."""
    DPI = 192


class ProgressWindowAt200Percent(ProgressWindowTest):
    DPI = 192

    def test_the_window_is_drawn_for_the_scaling(self):
        package = self.serve_slowly()
        launcher = self.start()
        self.window_at_download(launcher, package)
        time.sleep(1.5)  # some of it downloaded, for the picture
        texts = self.texts_once(lambda t: AMOUNT.match(t["status"]))
        self.assertGreater(int(texts["size"].split("x")[0]), 700, "the window did not scale")
        self.assertEqual(self.probe.ask("shot " + TARGET.path(artifact("progress-window-200.bmp"))), "saved")
        self.assertEqual(self.probe.ask("esc"), "sent")
        status, _, err = self.finish(launcher)
        self.assertEqual((status, err), (1, "installation cancelled\n"))


class ProgressWindowOnASmallScreen(ProgressWindowTest):
    """800x600 at 200%: the window, wider than the screen by its design,
    stays on it whole."""
    DPI = 192
    SCREEN = "800x600"

    def test_the_window_stays_on_the_work_area(self):
        package = self.serve_slowly()
        launcher = self.start()
        self.window_at_download(launcher, package)
        texts = self.texts_once(lambda t: AMOUNT.match(t["status"]))
        width, height = (int(n) for n in texts["size"].split("x"))
        x, y = (int(n) for n in texts["at"].split(","))
        self.assertTrue(0 <= x and x + width <= 800 and 0 <= y and y + height <= 600, texts)
        self.shot("progress-window-small-screen")
        self.assertEqual(self.probe.ask("esc"), "sent")
        self.assertEqual(self.finish(launcher)[0], 1)


if __name__ == "__main__":
    unittest.main()
