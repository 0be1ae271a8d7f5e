"""An installation that dies half-way, and launchers that race for one root:
the release root must stay such that the record always names a complete
release and the next run finishes the job. Linux only: the full installation
needs the data link, which Wine cannot make.
"""
import os
import signal
import subprocess
import time
import unittest

from harness import require_root, trusted_command
from release_kit import (LAUNCHER, TARGET, Workspace, cdn, client_files, environment, package_requests, premade_root,
                         progress_line, record_text, sha256_file, snapshot, stages)

# Packages trickle out at this rate, so that download and unpacking take long
# enough to be interrupted at many points.
SLOW_PACKAGES = "location /cdn/releases/ {{ alias {root}/releases/; limit_rate {rate}; }}"


def slow_cdn(folder, rate):
    return cdn(folder, SLOW_PACKAGES.format(root=folder, rate=rate))


def start(root, env):
    return subprocess.Popen(trusted_command(TARGET.command(LAUNCHER, "-root", root, "-install-only")),
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def bulky_release():
    """A client with many small files and an incompressible one, so that
    unpacking is a phase of its own."""
    extra = {f"pellix/assets/{i:04}.txt": b"asset %d\n" % i * 20 for i in range(1000)}
    extra["pellix/ui-big.zip"] = os.urandom(2 << 20)
    return client_files(extra)


@unittest.skipIf(TARGET.windows, "the full installation needs the data link, which Wine cannot make")
class InterruptedInstallTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.env = environment({"XDG_CACHE_HOME": self.ws.cache})

    def installed_tree(self, root, files):
        """What {root}/1.1.0 must hold once installed."""
        names = {name: ("file",) for name in files}
        names.update({"pellix/vesk/vesk.key": ("file",), "pellix/vesk/vesk.crt": ("file",),
                      "Dravon.ini": ("file",), "data": ("link", os.path.join(root, "data"))})
        return names

    def assertConsistent(self, root, old_release, new_files, new_digest):
        """The record names 1.0.0 untouched, or 1.1.0 complete."""
        with open(os.path.join(root, "active.json")) as f:
            record = f.read()
        if record == record_text("1.0.0", "ab" * 32):
            self.assertEqual(snapshot(os.path.join(root, "1.0.0")), old_release)
            return "1.0.0"
        self.assertEqual(record, record_text("1.1.0", new_digest))
        tree = snapshot(os.path.join(root, "1.1.0"))
        files = {rel.replace(os.sep, "/"): entry[:1] if entry[0] != "link" else entry
                 for rel, entry in tree.items() if entry[0] != "dir"}
        self.assertEqual(files, self.installed_tree(root, new_files))
        return "1.1.0"

    def test_killed_anywhere_the_next_run_finishes_the_job(self):
        files = bulky_release()
        package = self.ws.cdn.release("1.1.0", files)
        digest = sha256_file(package)
        template = os.path.join(self.ws.dir, "template")
        premade_root(template, settings=b"[video]\n")
        old_release = snapshot(os.path.join(template, "1.0.0"))
        server = slow_cdn(self.ws.cdn.directory, "4m").start()
        self.addCleanup(server.stop)

        # One whole run, to spread the kills over its length.
        timed = os.path.join(self.ws.dir, "timed")
        subprocess.run(["cp", "-a", template, timed], check=True)
        began = time.monotonic()
        whole = start(timed, self.env)
        out, err = whole.communicate(timeout=120)
        length = time.monotonic() - began
        self.assertEqual((whole.returncode, err), (0, ""), out)

        # Kills after fixed delays, then kills the moment a step shows on disk
        # (the later steps are too short for a delay to hit reliably).
        delays = [length * i / 22 for i in range(1, 21)]
        marks = ["runtime", "runtime/pellix/vesk/vesk.key", "runtime/Dravon.ini", "runtime/data", "../1.1.0",
                 "active.json"]
        points = [("after", d) for d in delays] + [("on", m) for m in marks]
        outcomes = {"killed": 0, "finished": 0}
        for n, (kind, at) in enumerate(points):
            with self.subTest(f"killed {kind} {at}"):
                root = os.path.join(self.ws.dir, f"root-{n}")
                subprocess.run(["cp", "-a", template, root], check=True)
                launcher = start(root, self.env)
                if kind == "after":
                    time.sleep(at)
                else:
                    self.wait_for(root, at, launcher)
                launcher.send_signal(signal.SIGKILL)
                launcher.communicate()
                outcomes["killed" if launcher.returncode == -signal.SIGKILL else "finished"] += 1

                self.assertConsistent(root, old_release, files, digest)
                again = start(root, self.env)
                out, err = again.communicate(timeout=120)
                self.assertEqual((again.returncode, err), (0, ""), out)
                self.assertTrue(out.endswith("Ulmor 1.1.0 ready\n"), out)
                self.assertEqual(self.assertConsistent(root, old_release, files, digest), "1.1.0")
                self.assertEqual(stages(root), [], "the killed run's stage was left")
                with open(os.path.join(root, "1.1.0", "Dravon.ini"), "rb") as f:
                    self.assertEqual(f.read(), b"[video]\n")
                subprocess.run(["rm", "-rf", root], check=True)
        # Most kills must land, or the test proved little. Runs on a loaded
        # machine vary in length, so some delays fall after a run's end and
        # the later steps can finish before their kill arrives.
        self.assertGreater(outcomes["killed"], len(points) // 2, outcomes)

    def test_killed_fifty_times_over_one_resumed_install(self):
        """Each run goes on from the partial download the killed one before it
        left, so fifty kills fall on ever later points of one installation."""
        files = bulky_release()
        package = self.ws.cdn.release("1.1.0", files)
        digest = sha256_file(package)
        root = os.path.join(self.ws.dir, "root")
        premade_root(root, settings=b"[video]\n")
        old_release = snapshot(os.path.join(root, "1.0.0"))
        # About twenty runs to the download's end; the kills after it fall
        # on unpacking and finishing, which the kept download goes on from.
        server = slow_cdn(self.ws.cdn.directory, "512k").start()
        self.addCleanup(server.stop)
        partials = os.path.join(root, ".partial")

        for n in range(50):
            launcher = start(root, self.env)
            time.sleep(0.1 + 0.5 * (n % 7) / 6)
            launcher.send_signal(signal.SIGKILL)
            launcher.communicate()
            with self.subTest(f"kill {n}"):
                self.assertConsistent(root, old_release, files, digest)
                kept = os.listdir(partials) if os.path.isdir(partials) else []
                self.assertLessEqual(len([k for k in kept if not k.endswith(".json")]), 1, kept)
                self.assertLessEqual(len(kept), 2, kept)

        last = start(root, self.env)
        out, err = last.communicate(timeout=120)
        self.assertEqual((last.returncode, err), (0, ""), out)
        self.assertTrue(out.endswith("Ulmor 1.1.0 ready\n"), out)
        self.assertEqual(self.assertConsistent(root, old_release, files, digest), "1.1.0")
        self.assertEqual(stages(root), [])
        self.assertFalse(os.path.exists(partials))
        with open(os.path.join(root, "1.1.0", "Dravon.ini"), "rb") as f:
            self.assertEqual(f.read(), b"[video]\n")
        # The kills that fell on the download were resumed, not started over.
        resumed = [e for e in server.access_log() if "/releases/" in e["uri"] and e["status"] == 206]
        self.assertGreaterEqual(len(resumed), 5, server.access_log())

    def test_killed_while_unpacking_the_next_run_downloads_nothing(self):
        """The checked package stays in .partial/ until its release is
        recorded: the run after a kill in mid-unpack hashes it again and
        installs without a request."""
        # A run of zeros that deflates past what is unpacked while the
        # package downloads: it and the files after it are written once the
        # package is checked, which gives the kill its moment.
        files = {**bulky_release(), "pellix/a-zeros.pak": bytes(128 << 20)}
        package = self.ws.cdn.release("1.1.0", files)
        digest = sha256_file(package)
        root = self.ws.root
        premade_root(root, settings=b"[video]\n")
        old_release = snapshot(os.path.join(root, "1.0.0"))
        server = slow_cdn(self.ws.cdn.directory, "4m").start()
        self.addCleanup(server.stop)

        launcher = start(root, self.env)
        # Files are written while the package arrives: the kill waits for
        # the whole package.
        partial = os.path.join(root, ".partial", digest)
        self.wait_until(lambda: os.path.exists(partial) and os.path.getsize(partial) == os.path.getsize(package),
                        launcher)
        launcher.send_signal(signal.SIGKILL)
        launcher.communicate()
        self.assertEqual(launcher.returncode, -signal.SIGKILL, "the run ended before the kill")
        self.assertConsistent(root, old_release, files, digest)
        self.assertEqual(len(stages(root)), 1, "the kill did not fall on the installation")
        with open(os.path.join(root, ".partial", digest), "rb") as kept, open(package, "rb") as f:
            self.assertEqual(kept.read(), f.read())
        server.wait_for_log(lambda e: "/releases/" in e["uri"])
        downloads = package_requests(server)
        self.assertEqual(len(downloads), 1, downloads)

        again = start(root, self.env)
        out, err = again.communicate(timeout=120)
        self.assertEqual((again.returncode, err), (0, ""), out)
        self.assertEqual(out, progress_line("1.1.0", package) + "Ulmor 1.1.0 ready\n")
        self.assertEqual(self.assertConsistent(root, old_release, files, digest), "1.1.0")
        self.assertEqual(package_requests(server), downloads, "the kept package was downloaded again")
        self.assertEqual(stages(root), [])
        self.assertFalse(os.path.exists(os.path.join(root, ".partial")))

    def wait_for(self, root, mark, launcher):
        """Returns once `mark` (a path in the stage, or beside it with "../")
        exists, or the launcher has ended."""
        self.wait_until(lambda: any(os.path.lexists(os.path.normpath(os.path.join(root, stage, mark)))
                                    for stage in stages(root)), launcher)

    @staticmethod
    def wait_until(ready, launcher):
        """Returns once `ready()` holds, or the launcher has ended."""
        while launcher.poll() is None and not ready():
            time.sleep(0.0005)

    def test_one_of_sixteen_launchers_installs(self):
        package = self.ws.cdn.release("1.0.0", client_files({"pellix/ui-big.zip": os.urandom(1 << 20)}))
        server = slow_cdn(self.ws.cdn.directory, "512k").start()
        self.addCleanup(server.stop)

        launchers = [start(self.ws.root, self.env) for _ in range(16)]
        results = [None] * len(launchers)
        ended = []
        while len(ended) < len(launchers):
            for i, p in enumerate(launchers):
                if results[i] is None and p.poll() is not None:
                    results[i] = (p.returncode, *p.communicate())
                    ended.append(i)
            time.sleep(0.01)

        winners = [i for i, r in enumerate(results) if r[0] == 0]
        self.assertEqual(len(winners), 1, results)
        self.assertEqual(results[winners[0]][1:], (progress_line("1.0.0", package) + "Ulmor 1.0.0 ready\n", ""))
        # The others gave up without waiting: all of them ended before it.
        self.assertEqual(ended[-1], winners[0], results)
        for i, (status, out, err) in enumerate(results):
            if i != winners[0]:
                self.assertEqual((status, out), (1, ""))
                self.assertTrue(err.startswith("cannot lock Ulmor installation: ") and err.count("\n") == 1, err)
        self.assertEqual([e for e in server.access_log() if "/releases/" in e["uri"]].__len__(), 1)
        self.assertEqual(stages(self.ws.root), [])
        with open(os.path.join(self.ws.root, "active.json")) as f:
            self.assertTrue(f.read().startswith('{"Version":"1.0.0",'))


if __name__ == "__main__":
    unittest.main()
