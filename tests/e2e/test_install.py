"""The real launcher against nginx: installing, updating, refusing and the
offline start, with releases signed by ulmor-publish and the demo client as
"Ulmor.exe". Runs inside its own network namespace (the launcher's CDN port
is built in).

Wine cannot make junctions, so on Windows a full installation stops at the
data junction; the cases before it run on both targets.
"""
import os
import pty
import re
import subprocess
import time
import unittest

from harness import require_root, trusted_command
from release_kit import (OFFLINE_NOTICE, PORT, REPORT, TARGET, Workspace, cdn, client_files, keygen, launch,
                         package_requests, premade_root, progress_line, record_text, sha256_file, snapshot, stages,
                         wait_for_report, write_zip)

SEP = "\\" if TARGET.windows else "/"
full_install = unittest.skipIf(TARGET.windows, "Wine cannot make the data junction; see test_install_stops_at_the_junction")


def no_stage_left(test, root):
    test.assertEqual(stages(root), [], "a stage directory was left behind")


class InstallTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)

    def serve(self, extra=""):
        server = cdn(self.ws.cdn.directory, extra).start()
        self.addCleanup(server.stop)
        return server

    def release_dir(self, version):
        return os.path.join(self.ws.root, version)

    def assertNotStarted(self, root, version="1.0.0"):
        # A started client writes its report within milliseconds.
        time.sleep(0.5)
        self.assertFalse(os.path.exists(os.path.join(root, version, REPORT)), "the client was started")

    def assertFailed(self, run, message, stdout=""):
        self.assertEqual((run.status, run.stdout), (1, stdout), run)
        self.assertIn(message, run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1, run)

    def assertUnchanged(self, root, before, kept):
        """The root as `before`; with `kept`, plus the checked package in
        .partial/ (folder, bytes and record) for the next attempt."""
        after = snapshot(root)
        download = [k for k in after if k == ".partial" or k.startswith(".partial" + os.sep)]
        self.assertEqual(len(download), 3 if kept else 0, download)
        self.assertEqual({k: v for k, v in after.items() if k not in download}, before)

    @full_install
    def test_fresh_install_then_already_installed(self):
        package = self.ws.cdn.release("1.0.0", client_files())
        server = self.serve()
        run = launch(self.ws.root, install_only=False, cache=self.ws.cache)
        self.assertEqual((run.status, run.stdout, run.stderr),
                         (0, progress_line("1.0.0", package) + "Ulmor 1.0.0 ready\n", ""))

        release = self.release_dir("1.0.0")
        report = wait_for_report(release)
        self.assertEqual(report, {"cwd": release, "arguments": "0", "update-lock": "free",
                                  "identity": "present", "settings": "absent", "data": "1"})
        with open(os.path.join(self.ws.root, "active.json"), "rb") as f:
            record = f.read()
        self.assertEqual(record, record_text("1.0.0", sha256_file(package)).encode())
        self.assertEqual(len(record), 90 + len("1.0.0"))
        self.assertEqual(os.readlink(os.path.join(release, "data")), os.path.join(self.ws.root, "data"))
        self.assertTrue(os.path.isfile(os.path.join(self.ws.root, "data", "visits.log")))
        for name in ("vesk.key", "vesk.crt"):
            self.assertGreater(os.path.getsize(os.path.join(release, "pellix", "vesk", name)), 0)
        no_stage_left(self, self.ws.root)
        self.assertEqual(len(package_requests(server)), 1)

        before = snapshot(self.ws.root)
        again = launch(self.ws.root)
        self.assertEqual((again.status, again.stdout, again.stderr), (0, "Ulmor 1.0.0 ready\n", ""))
        server.wait_for_log(lambda e: sum(x["uri"] == "/cdn/stable.json" for x in server.access_log()) >= 2)
        self.assertEqual(len(package_requests(server)), 1, "the installed package was fetched again")
        self.assertEqual(snapshot(self.ws.root), before)

    @full_install
    def test_a_terminal_sees_a_live_status_line(self):
        """On a terminal the progress line is followed by one status line
        that rewrites itself and ends before the ready line; a pipe gets only
        the lines above (every other test here)."""
        package = self.ws.cdn.release("1.0.0", client_files({"pellix/ui-big.zip": os.urandom(3 << 20)}))
        self.serve("location /cdn/releases/ { alias %s/releases/; limit_rate 1m; }" % self.ws.cdn.directory)
        leader, follower = pty.openpty()
        cmd = TARGET.command("ulmor-launcher-e2e", "-install-only", "-root", TARGET.path(self.ws.root))
        run = subprocess.Popen(trusted_command(cmd), stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.PIPE,
                               env=TARGET.environment())
        os.close(follower)
        output = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal's last writer is gone
                break
            if not chunk:
                break
            output += chunk
        os.close(leader)
        self.assertEqual((run.wait(timeout=120), run.stderr.read()), (0, b""))
        run.stderr.close()
        text = output.decode().replace("\r\n", "\n")  # the terminal's own line ends
        first = progress_line("1.0.0", package)
        self.assertTrue(text.startswith(first), text)
        self.assertTrue(text.endswith("\nUlmor 1.0.0 ready\n"), text)
        live = text[len(first):-len("\nUlmor 1.0.0 ready\n")]
        self.assertNotIn("\n", live)
        shown = [part.rstrip(" ") for part in live.split("\r")[1:]]
        self.assertTrue(any(re.match(r"\d+\.\d of \d+\.\d MB", part) for part in shown), shown)
        # Served at 1 MiB/s: no burst into the socket's buffers shows as the rate.
        # Just under 1 MiB/s shows in KB/s ("1,015 KB/s"), as Windows counts.
        rates = [float(r.replace(",", "")) / (1024 if unit == "KB" else 1)
                 for r, unit in re.findall(r"(\d[\d,]*(?:\.\d)?) (MB|KB)/s", live)]
        self.assertTrue(rates and max(rates) < 2, rates)
        self.assertIn("Unpacking\u2026 100%", shown)
        self.assertEqual(shown[-1], "Finishing\u2026")

    @full_install
    def test_update_carries_settings_over_and_keeps_the_old_release(self):
        self.ws.cdn.release("1.0.0", client_files())
        self.serve()
        self.assertEqual(launch(self.ws.root).status, 0)
        with open(os.path.join(self.release_dir("1.0.0"), "Dravon.ini"), "wb") as f:
            f.write(b"[video]\nwidth=1920\n")
        package = self.ws.cdn.release("1.1.0", client_files({"Dravon.ini": b"packaged default"}))

        run = launch(self.ws.root, install_only=False)
        self.assertEqual(run.stdout, progress_line("1.1.0", package) + "Ulmor 1.1.0 ready\n", run)
        report = wait_for_report(self.release_dir("1.1.0"))
        self.assertEqual((report["settings"], report["data"], report["identity"]), ("present", "1", "present"))
        with open(os.path.join(self.release_dir("1.1.0"), "Dravon.ini"), "rb") as f:
            self.assertEqual(f.read(), b"[video]\nwidth=1920\n")
        self.assertTrue(os.path.isfile(os.path.join(self.release_dir("1.0.0"), "Ulmor.exe")))
        with open(os.path.join(self.ws.root, "active.json")) as f:
            self.assertEqual(f.read(), record_text("1.1.0", sha256_file(package)))
        no_stage_left(self, self.ws.root)

    @full_install
    def test_a_leftover_release_folder_is_replaced(self):
        premade_root(self.ws.root)
        leftover = self.release_dir("1.1.0")
        os.makedirs(os.path.join(leftover, "half"))
        with open(os.path.join(leftover, "half", "written"), "w") as f:
            f.write("from an interrupted installation")
        os.symlink(os.path.join(self.ws.root, "data"), os.path.join(leftover, "data"))
        with open(os.path.join(self.ws.root, "data", "keep"), "w") as f:
            f.write("user data")
        self.ws.cdn.release("1.1.0", client_files())
        self.serve()

        run = launch(self.ws.root)
        self.assertEqual(run.status, 0, run)
        tree = snapshot(leftover)
        self.assertNotIn("half", tree)
        self.assertEqual(sorted(k for k in tree if os.sep not in k),
                         ["Balvane.dll", "PellixGame.dll", "Ulmor.exe", "data", "lineup.json", "pellix"])
        self.assertTrue(os.path.isfile(os.path.join(self.ws.root, "data", "keep")), "the shared data was deleted")
        no_stage_left(self, self.ws.root)

    @unittest.skipUnless(TARGET.windows, "a Linux installation makes its data link")
    def test_install_stops_at_the_junction(self):
        premade_root(self.ws.root)
        package = self.ws.cdn.release("1.1.0", client_files())
        self.serve()
        before = snapshot(self.ws.root)
        run = launch(self.ws.root)
        self.assertFailed(run, "not supported", progress_line("1.1.0", package))
        self.assertUnchanged(self.ws.root, before, kept=True)

    def test_refused_releases_leave_the_installed_one_alone(self):
        """From an installed 1.0.0: each row publishes something the launcher
        must refuse; the root stays as it was and nothing is started."""
        good = client_files()
        runtime = lambda name: SEP.join(["runtime", *name.split("/")])

        def body_changed(change):
            def publish(ws):
                package = ws.cdn.release("1.1.0", good)
                with open(package, "rb") as f:
                    data = change(f.read())
                with open(os.path.join(ws.cdn.directory, "releases", "1.1.0", "client.zip"), "wb") as f:
                    f.write(data)
            return publish

        def flip(data):
            middle = len(data) // 2
            return data[:middle] + bytes([data[middle] ^ 1]) + data[middle + 1:]

        def other_path(ws):
            package = write_zip(os.path.join(ws.dir, "pkg.zip"), good)
            ws.cdn.sign("1.1.0", {"releases/1.1.0/Client.zip": ws.cdn.put("releases/1.1.0/Client.zip", package)})

        def other_key(ws):
            key = os.path.join(ws.dir, "other.pem")
            keygen(key)
            ws.cdn.release("1.1.0", good, key=key)

        cases = [
            # name, publish, error text, whether the package may be requested
            ("rollback", lambda ws: ws.cdn.release("0.9.0", good), "release rollback or version conflict", False),
            ("same version, other package", lambda ws: ws.cdn.release("1.0.0", client_files({"lineup.json": b"[]"})),
             "release rollback or version conflict", False),
            ("pre-release", lambda ws: ws.cdn.release("1.1.0-beta", good), "invalid stable version", False),
            ("leading zero", lambda ws: ws.cdn.release("1.01.0", good), "invalid stable version", False),
            ("package path in other case", other_path, "missing or oversized client package", False),
            ("expired manifest", lambda ws: ws.cdn.release(
                "1.1.0", good, extra=["--issued", "2020-01-01T00:00:00Z", "--expires", "2020-02-01T00:00:00Z"]),
             "invalid validity interval or expired/future manifest", False),
            ("signed by another key", other_key, "untrusted key or invalid signature", False),
            ("one byte long", body_changed(lambda d: d + b"\0"), "artifact size or SHA-256 mismatch", True),
            ("one byte short", body_changed(lambda d: d[:-1]), "artifact size or SHA-256 mismatch", True),
            ("a changed byte", body_changed(flip), "artifact size or SHA-256 mismatch", True),
            ("without pellix/ui-big.zip", lambda ws: ws.cdn.release("1.1.0", client_files({"pellix/ui-big.zip": None})),
             runtime("pellix/ui-big.zip"), True),
            ("nothing under pellix/vesk/", lambda ws: ws.cdn.release(
                "1.1.0", client_files({"pellix/vesk/readme.txt": None})), runtime("pellix/vesk/vesk.key"), True),
            ("a top-level data", lambda ws: ws.cdn.release("1.1.0", client_files({"data": b"not a folder"})),
             runtime("data"), True),
        ]
        for name, publish, message, requested in cases:
            with self.subTest(name):
                ws = Workspace()
                self.addCleanup(ws.remove)
                premade_root(ws.root)
                publish(ws)
                server = cdn(ws.cdn.directory).start()
                try:
                    before = snapshot(ws.root)
                    # Linux has no message box, so a failing run there may
                    # try to start the client, and must not.
                    run = launch(ws.root, install_only=TARGET.windows)
                    # A download announces itself; a refused manifest asks for nothing.
                    announced = progress_line("1.1.0", os.path.join(ws.dir, "client-1.1.0.zip")) if requested else ""
                    self.assertFailed(run, message, announced)
                    self.assertUnchanged(ws.root, before,
                                         kept=requested and message != "artifact size or SHA-256 mismatch")
                    if not TARGET.windows:
                        self.assertNotStarted(ws.root)
                    if not requested:
                        self.assertEqual(package_requests(server), [])
                finally:
                    server.stop()

    def test_stages_of_killed_installations_are_removed(self):
        """Stages that a killed launcher left behind go with the next run,
        even an offline one; the shared data and the releases stay."""
        premade_root(self.ws.root)
        with open(os.path.join(self.ws.root, "data", "keep"), "w") as f:
            f.write("user data")
        for stage in (".stage-17", ".stage-4294967295"):
            runtime = os.path.join(self.ws.root, stage, "runtime")
            os.makedirs(os.path.join(runtime, "pellix"))
            for path in (os.path.join(self.ws.root, stage, "package.zip"), os.path.join(runtime, "Ulmor.exe")):
                with open(path, "wb") as f:
                    f.write(b"half written")
            if not TARGET.windows:
                os.symlink(os.path.join(self.ws.root, "data"), os.path.join(runtime, "data"))
        before = {k: v for k, v in snapshot(self.ws.root).items() if not k.startswith(".stage-")}

        run = launch(self.ws.root)  # no CDN: the installed release is kept
        self.assertEqual((run.status, run.stdout), (0, OFFLINE_NOTICE + "Ulmor 1.0.0 ready\n"), run)
        no_stage_left(self, self.ws.root)
        self.assertEqual(snapshot(self.ws.root), before)

    def test_long_roots_start_the_client_or_say_why_not(self):
        """Roots of about 300 and 363 characters, as under a long profile
        path: Linux starts the client; Windows, where a program cannot be
        started from there, ends with one line naming the client."""
        for length in (300, 363):
            with self.subTest(length):
                ws = Workspace()
                self.addCleanup(ws.remove)
                root = ws.root
                while len(TARGET.path(root)) < length - 61:
                    root = os.path.join(root, "d" * 60)
                root = os.path.join(root, "e" * (length - len(TARGET.path(root)) - 1))
                self.assertEqual(len(TARGET.path(root)), length)
                premade_root(root)
                run = launch(root, install_only=False, timeout=60)  # no CDN: the offline start
                client = TARGET.path(os.path.join(root, "1.0.0", "Ulmor.exe"))
                if TARGET.windows:
                    self.assertFailed(run, f"fork/exec {client}: ", OFFLINE_NOTICE + "Ulmor 1.0.0 ready\n")
                else:
                    self.assertEqual((run.status, run.stderr), (0, ""), run)
                    self.assertIsNotNone(wait_for_report(os.path.join(root, "1.0.0")), "the client did not start")

    def test_without_a_cdn(self):
        """No server at all, and servers that answer stable.json with an
        error or a redirect."""
        cases = [
            # name, nginx config (None: no server), record, outcome
            ("no network, nothing installed", None, False, "transport"),
            ("no network, a release installed", None, True, "offline"),
            ("404 with a release installed", "location = /cdn/stable.json { return 404; }", True, "CDN HTTP 404"),
            ("500 with a release installed", "location = /cdn/stable.json { return 500; }", True, "CDN HTTP 500"),
            ("redirect with a release installed",
             "location = /cdn/stable.json { return 302 /cdn/elsewhere.json; }", True, "offline"),
        ]
        for name, extra, installed, outcome in cases:
            with self.subTest(name):
                ws = Workspace()
                self.addCleanup(ws.remove)
                if installed:
                    premade_root(ws.root)
                server = cdn(ws.cdn.directory, extra).start() if extra is not None else None
                try:
                    run = launch(ws.root, install_only=outcome != "offline")
                finally:
                    if server:
                        server.stop()
                if outcome == "offline":
                    self.assertEqual((run.status, run.stdout, run.stderr),
                                     (0, OFFLINE_NOTICE + "Ulmor 1.0.0 ready\n", ""))
                    report = wait_for_report(os.path.join(ws.root, "1.0.0"))
                    self.assertEqual(report and report["cwd"], TARGET.path(os.path.join(ws.root, "1.0.0")))
                elif outcome == "transport":
                    self.assertFailed(run, f'Get "https://localhost:{PORT}/cdn/stable.json": ')
                else:
                    self.assertFailed(run, outcome)
                    self.assertEqual(run.stderr, outcome + "\n")


if __name__ == "__main__":
    unittest.main()
