"""Downloads that survive slow and broken connections: a package that needs
several request deadlines, connections cut mid-body, a launcher killed while
it downloads, a partial download tampered with, a server that ignores
Range, range answers the launcher cannot use, and a whole download kept for
the next run when the installation failed after it. On Windows a full
installation stops at the data junction, which Wine cannot make: there a
download that completed shows as that failure, and the package stays for
the next run.
"""
import gzip
import os
import random
import signal
import subprocess
import time
import unittest

from harness import ScriptServer, require_root, trusted_command
from release_kit import (PORT, TARGET, Workspace, cdn, client_files, environment, launch, package_requests,
                         premade_root, progress_line, sha256_file, snapshot, stages)

DEADLINE_LAUNCHER = "ulmor-launcher-e2e-deadline"  # a total timeout of 3 s per request
MIB = 1 << 20
ETAG = '"pkg-1"'
SLOW_PACKAGES = "location /cdn/releases/ {{ alias {root}/releases/; limit_rate {rate}; }}"


class RangeRoute:
    """The package as a server that honours Range and If-Range (or, with
    `honour_range` off, ignores them), closing the connection once at each
    of the absolute offsets in `cuts` (or, with `cut_every` set, that
    fraction into every response). With `length` off a 200 announces no
    Content-Length, so a cut shows as a clean end. `answer_range`, when set,
    answers the range requests instead: function(exchange, start, package),
    recorded as "answered".
    Records each request's Range, status and the body bytes it sent."""

    def __init__(self, package, cuts=(), honour_range=True, cut_every=None, length=True, answer_range=None):
        self.package = package
        self.cuts = sorted(cuts)
        self.honour_range = honour_range
        self.cut_every = cut_every
        self.length = length
        self.answer_range = answer_range
        self.requests = []

    def __call__(self, x):
        start, status, fields = 0, "200 OK", [("ETag", ETAG)]
        ranges = x.header("Range")
        if ranges and self.answer_range:
            start = int(ranges[0].removeprefix("bytes=").removesuffix("-"))
            # Recorded first: a client that refuses the answer may close
            # the connection before the body is sent.
            self.requests.append((ranges[0], "answered", None))
            self.answer_range(x, start, self.package)
            return
        if ranges and self.honour_range and x.header("If-Range") == [ETAG]:
            start = int(ranges[0].removeprefix("bytes=").removesuffix("-"))
            status = "206 Partial Content"
            fields.append(("Content-Range", f"bytes {start}-{len(self.package) - 1}/{len(self.package)}"))
        end = len(self.package)
        cut = next((c for c in self.cuts if start < c < end), None)
        if cut is not None:
            self.cuts.remove(cut)
            end = cut
        if self.cut_every:
            end = start + int((end - start) * self.cut_every)
        if self.length or start > 0:
            fields.append(("Content-Length", str(len(self.package) - start)))
        # Everything announced, and a clean close after `end`: each byte sent arrives.
        x.send(b"HTTP/1.1 %s\r\n" % status.encode() + b"".join(
            b"%s: %s\r\n" % (k.encode(), v.encode()) for k, v in [*fields, ("Connection", "close")]) + b"\r\n")
        x.send(self.package[start:end])
        self.requests.append((ranges[0] if ranges else None, status.split()[0], end - start))

    @property
    def served(self):
        return sum(sent or 0 for _, _, sent in self.requests)


def partial_content(x, package, first, last, complete, fields=(), body=None, etag=ETAG):
    """A 206 for bytes `first`-`last` of `complete`, with `body` (by default
    those bytes of the package)."""
    body = package[first:last + 1] if body is None else body
    x.respond(body, [("ETag", etag), ("Content-Range", f"bytes {first}-{last}/{complete}"), *fields],
              status="206 Partial Content")


def multipart(x, start, package):
    boundary = "b0undary"
    n = len(package)
    parts = [b"--%s\r\nContent-Type: application/zip\r\nContent-Range: bytes %d-%d/%d\r\n\r\n%s\r\n" %
             (boundary.encode(), first, last, n, package[first:last + 1])
             for first, last in [(start, start + 99), (start + 100, n - 1)]]
    x.respond(b"".join(parts) + b"--%s--\r\n" % boundary.encode(),
              [("ETag", ETAG), ("Content-Type", f"multipart/byteranges; boundary={boundary}")],
              status="206 Partial Content")


def range_not_satisfiable(x, start, package):
    x.respond(b"", [("Content-Range", f"bytes */{len(package)}")], status="416 Range Not Satisfiable")


# Answers to "Range: bytes=START-" that the launcher must not use, as CDNs
# and their edges send them, each beside what the launcher then does.
REFUSED_RANGES = [
    ("Content-Range total differs",
     lambda x, s, p: partial_content(x, p, s, len(p) - 1, len(p) + 1)),
    ("starts earlier than asked",
     lambda x, s, p: partial_content(x, p, s - 10, len(p) - 1, len(p))),
    ("ends early, Content-Length to match",
     lambda x, s, p: partial_content(x, p, s, s + MIB - 1, len(p))),
    ("multipart/byteranges", multipart),
    ("gzip-coded 206",
     lambda x, s, p: partial_content(x, p, s, len(p) - 1, len(p), [("Content-Encoding", "gzip")],
                                     gzip.compress(p[s:]))),
    ("If-Range ignored after a re-upload: another ETag",
     lambda x, s, p: partial_content(x, p, s, len(p) - 1, len(p), etag='"pkg-2"')),
    ("416", range_not_satisfiable),
]


class ResumeTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.fresh_workspace()

    def fresh_workspace(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.partials = os.path.join(self.ws.root, ".partial")

    def publish(self, size):
        """1.1.0 with an incompressible file that makes the package about `size` bytes."""
        self.package = self.ws.cdn.release("1.1.0", client_files({"pellix/ui-big.zip": os.urandom(size)}))
        with open(self.package, "rb") as f:
            self.package_bytes = f.read()
        self.partial = os.path.join(self.partials, sha256_file(self.package))
        return self.package

    def script_server(self, route):
        with open(os.path.join(self.ws.cdn.directory, "stable.json"), "rb") as f:
            manifest = f.read()
        routes = {"/cdn/stable.json": lambda x: x.respond(manifest), "/cdn/releases/1.1.0/client.zip": route}
        server = ScriptServer(host=TARGET.host, port=PORT, routes=routes).start()
        self.addCleanup(server.stop)
        return server

    def slow_cdn(self, rate):
        server = cdn(self.ws.cdn.directory, SLOW_PACKAGES.format(root=self.ws.cdn.directory, rate=rate)).start()
        self.addCleanup(server.stop)
        return server

    def outside_sentinel(self):
        """A folder beside the release root, and a way to check it was left alone."""
        outside = os.path.join(self.ws.dir, "outside")
        os.makedirs(os.path.join(outside, "deeper"))
        for name in ("own.txt", "deeper/own.txt"):
            with open(os.path.join(outside, name), "w") as f:
                f.write("the player's own")
        before = snapshot(outside)
        return lambda: self.assertEqual(snapshot(outside), before, "a file outside the release root changed")

    def assertInstalled(self, run):
        """Downloaded and checked, then installed (Linux: the download is gone)
        or stopped at the junction (Windows: the download is kept whole)."""
        if TARGET.windows:
            self.assertEqual(run.status, 1, run)
            self.assertIn("not supported", run.stderr)
            self.assertKeptWhole()
        else:
            self.assertEqual((run.status, run.stderr), (0, ""), run)
            self.assertFalse(os.path.exists(self.partials), "the installed release's download was kept")
        self.assertEqual(run.stdout.count("Downloading"), 1, run)
        self.assertTrue(run.stdout.startswith(progress_line("1.1.0", self.package)), run)
        self.assertEqual(stages(self.ws.root), [])

    def assertKeptWhole(self):
        with open(self.partial, "rb") as f:
            self.assertEqual(f.read(), self.package_bytes, "the checked download was not kept whole")
        self.assertEqual(sorted(os.listdir(self.partials)),
                         sorted([os.path.basename(self.partial), os.path.basename(self.partial) + ".json"]))

    def kill_mid_download(self, server, at_least):
        """Starts the launcher and kills it (-9) once its partial holds
        `at_least` bytes; returns the partial's length then."""
        cmd = trusted_command(TARGET.command("ulmor-launcher-e2e", "-root", TARGET.path(self.ws.root),
                                             "-install-only"))
        launcher = subprocess.Popen(cmd, env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not (os.path.exists(self.partial) and os.path.getsize(self.partial) >= at_least):
                self.assertIsNone(launcher.poll(), "the launcher ended before its download was half done")
                self.assertLess(time.monotonic(), deadline, "the download never got far enough")
                time.sleep(0.01)
        finally:
            launcher.send_signal(signal.SIGKILL)
            launcher.wait()
        self.assertEqual(launcher.returncode, -signal.SIGKILL)
        self.assertTrue(os.path.exists(self.partial + ".json"), "no record beside the partial")
        server.wait_for_log(lambda e: "/releases/" in e["uri"])
        return os.path.getsize(self.partial)

    def test_a_package_that_needs_three_deadlines_completes_in_one_run(self):
        self.publish(7 * MIB)
        server = self.slow_cdn("768k")
        run = launch(self.ws.root, launcher=DEADLINE_LAUNCHER, timeout=180)
        self.assertInstalled(run)
        requests = package_requests(server)
        self.assertGreaterEqual(len(requests), 4, requests)
        self.assertEqual((requests[0]["range"], requests[0]["status"]), ("", 200), requests)
        self.assertEqual({(e["status"], e["range"].startswith("bytes=")) for e in requests[1:]}, {(206, True)})

    def test_five_cuts_complete_in_one_run_with_each_byte_sent_about_once(self):
        self.publish(9 * MIB)
        size = len(self.package_bytes)
        seed = random.randrange(1 << 32)
        rng = random.Random(seed)
        # Apart by more than 1 MiB: a request that brings less ends the download.
        cuts = [int((i + 1 + rng.uniform(-0.15, 0.15)) * size / 6) for i in range(5)]
        route = RangeRoute(self.package_bytes, cuts)
        self.script_server(route)
        run = launch(self.ws.root)
        self.assertInstalled(run)
        self.assertEqual(len(route.requests), 6, (seed, route.requests))
        self.assertLessEqual(route.served, 1.01 * size, (seed, route.requests))

    def test_a_killed_launchers_next_run_asks_for_the_rest(self):
        self.publish(6 * MIB)
        server = self.slow_cdn("2m")
        kept = self.kill_mid_download(server, 2 * MIB)
        run = launch(self.ws.root)
        self.assertInstalled(run)
        requests = package_requests(server)
        self.assertEqual((requests[-1]["range"], requests[-1]["status"]), (f"bytes={kept}-", 206), requests)
        self.assertEqual(requests[-1]["bytes"], len(self.package_bytes) - kept)

    def test_a_tampered_partial_fails_once_then_installs_from_zero(self):
        self.publish(6 * MIB)
        server = self.slow_cdn("4m")
        self.kill_mid_download(server, MIB)
        with open(self.partial, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 1]))
        failed = launch(self.ws.root)
        self.assertEqual(failed.status, 1, failed)
        self.assertIn("artifact size or SHA-256 mismatch", failed.stderr)
        self.assertFalse(os.path.exists(self.partials), "the tampered partial was kept")
        run = launch(self.ws.root)
        self.assertInstalled(run)
        last = package_requests(server)[-1]
        self.assertEqual((last["range"], last["status"], last["bytes"]), ("", 200, len(self.package_bytes)))

    def test_a_download_kept_after_a_failed_installation_is_checked_and_used_again(self):
        """A failure after the download (a file where the shared data folder
        belongs) keeps the package: the next run hashes it again and asks
        for nothing; one the disk spoiled meanwhile is deleted and
        downloaded once."""
        for spoiled in (False, True):
            with self.subTest(spoiled=spoiled):
                self.publish(3 * MIB)
                server = cdn(self.ws.cdn.directory).start()
                try:
                    os.makedirs(self.ws.root, exist_ok=True)
                    blocker = os.path.join(self.ws.root, "data")
                    with open(blocker, "w") as f:
                        f.write("in the way")
                    failed = launch(self.ws.root)
                    self.assertEqual(failed.status, 1, failed)
                    self.assertKeptWhole()
                    os.remove(blocker)
                    if spoiled:
                        with open(self.partial, "r+b") as f:
                            f.seek(2 * MIB)
                            f.write(b"\0" * 4096)  # a block the disk lost
                    before = len(package_requests(server))

                    run = launch(self.ws.root)
                    self.assertInstalled(run)
                    expected = [("", 200, len(self.package_bytes))] if spoiled else []
                    # nginx logs a request just after its response.
                    server.wait_for_log(lambda e: len(package_requests(server)) >= before + len(expected))
                    again = [(e["range"], e["status"], e["bytes"]) for e in package_requests(server)[before:]]
                    self.assertEqual(again, expected)
                finally:
                    server.stop()
                    subprocess.run(["rm", "-rf", self.ws.root], check=True)

    def test_a_server_that_ignores_range_is_downloaded_again_from_the_start(self):
        self.publish(3 * MIB)
        route = RangeRoute(self.package_bytes, [2 * MIB], honour_range=False)
        self.script_server(route)
        run = launch(self.ws.root)
        self.assertInstalled(run)
        self.assertEqual([(r, s) for r, s, _ in route.requests], [(None, "200"), (f"bytes={2 * MIB}-", "200")])
        self.assertEqual(route.served, 2 * MIB + len(self.package_bytes))

    def test_a_range_answer_that_is_refused_costs_the_partial_never_the_run(self):
        """1.0.0 installed, a cut at 40% of the new package and a range
        answer the launcher cannot use: the partial goes, the package comes
        whole once more without Range, and the new release starts."""
        for name, answer in REFUSED_RANGES:
            with self.subTest(name):
                self.fresh_workspace()
                premade_root(self.ws.root)
                untouched = self.outside_sentinel()
                self.publish(3 * MIB)
                cut = int(0.4 * len(self.package_bytes))
                route = RangeRoute(self.package_bytes, [cut], answer_range=answer)
                server = self.script_server(route)
                try:
                    run = launch(self.ws.root)
                finally:
                    server.stop()
                self.assertInstalled(run)
                if not TARGET.windows:
                    self.assertTrue(run.stdout.endswith("Ulmor 1.1.0 ready\n"), run)
                self.assertEqual([(r, s) for r, s, _ in route.requests],
                                 [(None, "200"), (f"bytes={cut}-", "answered"), (None, "200")])
                untouched()

    def test_a_range_unit_in_capitals_resumes(self):
        self.publish(3 * MIB)
        cut = int(0.4 * len(self.package_bytes))

        def capitals(x, start, package):
            x.respond(package[start:], [("ETag", ETAG), ("Content-Range", f"Bytes {start}-{len(package) - 1}/"
                                                                          f"{len(package)}")],
                      status="206 Partial Content")

        route = RangeRoute(self.package_bytes, [cut], answer_range=capitals)
        self.script_server(route)
        run = launch(self.ws.root)
        self.assertInstalled(run)
        self.assertEqual([(r, s) for r, s, _ in route.requests], [(None, "200"), (f"bytes={cut}-", "answered")])

    def test_a_body_that_ends_early_without_a_length_is_resumed(self):
        self.publish(4 * MIB)
        route = RangeRoute(self.package_bytes, [2 * MIB], length=False)
        self.script_server(route)
        run = launch(self.ws.root)
        self.assertInstalled(run)
        self.assertEqual([(r, s, n) for r, s, n in route.requests],
                         [(None, "200", 2 * MIB), (f"bytes={2 * MIB}-", "206", len(self.package_bytes) - 2 * MIB)])

    def test_a_server_that_ignores_range_and_cuts_every_response_ends_the_run_after_two_requests(self):
        """Each run takes at most about twice the package: a 200 to a range
        request ends range requests, so a restart is never resumed again.
        A plain server then installs."""
        self.publish(3 * MIB)
        route = RangeRoute(self.package_bytes, honour_range=False, cut_every=0.8)
        server = self.script_server(route)
        failed = launch(self.ws.root)
        self.assertEqual(failed.status, 1, failed)
        self.assertIn('client.zip": ', failed.stderr)
        self.assertEqual([(r is not None, s) for r, s, _ in route.requests], [(False, "200"), (True, "200")])
        self.assertLessEqual(route.served, 3 * len(self.package_bytes))
        server.stop()
        self.script_server(RangeRoute(self.package_bytes))
        self.assertInstalled(launch(self.ws.root))

    def test_odd_scratch_state_is_repaired_and_never_followed_out_of_the_root(self):
        """Whatever stands where the launcher keeps its partial download
        (a file, a FIFO, links to a folder or a file outside) is removed as
        itself: the package installs, and the folder beside the root keeps
        every file it had. Wine follows a POSIX link as if it were the file
        itself and makes no links of its own, so only the file case runs
        there."""
        def outside_file(name):
            return os.path.join(self.ws.dir, "outside", name)

        def link_partial():
            os.symlink(os.path.join(self.ws.dir, "outside"), self.partials)

        def link_bytes():
            os.makedirs(self.partials)
            os.symlink(outside_file("own.txt"), self.partial)
            with open(self.partial + ".json", "w") as f:
                f.write('{"URL":"https://localhost:%d/cdn/releases/1.1.0/client.zip","Validator":"%s","Size":%d}'
                        % (PORT, ETAG.replace('"', '\\"'), len(self.package_bytes)))

        def file_partial():
            with open(self.partials, "w") as f:
                f.write("odd")

        cases = [("a file named .partial", file_partial)]
        if not TARGET.windows:
            cases += [("a FIFO named .partial", lambda: os.mkfifo(self.partials)),
                      (".partial a link to a folder outside", link_partial),
                      ("the bytes a link to a file outside", link_bytes)]
        for name, arrange in cases:
            with self.subTest(name):
                self.fresh_workspace()
                os.makedirs(self.ws.root)
                untouched = self.outside_sentinel()
                self.publish(3 * MIB)
                arrange()
                server = self.script_server(RangeRoute(self.package_bytes, honour_range=False))
                try:
                    self.assertInstalled(launch(self.ws.root))
                finally:
                    server.stop()
                untouched()


if __name__ == "__main__":
    unittest.main()
