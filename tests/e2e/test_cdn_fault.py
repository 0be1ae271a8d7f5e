"""The launcher built to start the installed release on a CDN fault, against
nginx serving a broken CDN: it starts the installed release with a notice
where the default build fails, and an -install-only run still fails.
"""
import os
import unittest

from harness import require_root
from release_kit import (FAULT_LAUNCHER, LAUNCHER, TARGET, Workspace, cdn, client_files, keygen, launch,
                         premade_root, wait_for_report)


def other_key(ws):
    key = os.path.join(ws.dir, "other.pem")
    keygen(key)
    ws.cdn.release("1.1.0", client_files(), key=key)


CASES = [
    # name, what the CDN holds, nginx config, the launcher's error
    ("404", lambda ws: None, "location = /cdn/stable.json { return 404; }", "CDN HTTP 404"),
    ("expired manifest", lambda ws: ws.cdn.release(
        "1.1.0", client_files(), extra=["--issued", "2020-01-01T00:00:00Z", "--expires", "2020-02-01T00:00:00Z"]),
     "", "invalid validity interval or expired/future manifest"),
    ("wrong key", other_key, "", "untrusted key or invalid signature"),
    ("rollback", lambda ws: ws.cdn.release("0.9.0", client_files()), "", "release rollback or version conflict"),
]


class CdnFaultTest(unittest.TestCase):
    def setUp(self):
        require_root()

    def run_against(self, publish, extra, **launch_options):
        ws = Workspace()
        self.addCleanup(ws.remove)
        premade_root(ws.root)
        publish(ws)
        server = cdn(ws.cdn.directory, extra).start()
        try:
            return ws, launch(ws.root, **launch_options)
        finally:
            server.stop()

    def test_a_fault_starts_the_installed_release_with_a_notice(self):
        for name, publish, extra, error in CASES:
            with self.subTest(name):
                ws, run = self.run_against(publish, extra, install_only=False, launcher=FAULT_LAUNCHER)
                self.assertEqual((run.status, run.stdout, run.stderr),
                                 (0, f"CDN error: {error}. Starting the installed release.\nUlmor 1.0.0 ready\n", ""))
                report = wait_for_report(os.path.join(ws.root, "1.0.0"))
                self.assertEqual(report and report["cwd"], TARGET.path(os.path.join(ws.root, "1.0.0")))

    def test_install_only_and_the_default_build_still_fail(self):
        for name, publish, extra, error in CASES:
            for label, launcher in (("install only", FAULT_LAUNCHER), ("default build", LAUNCHER)):
                with self.subTest(f"{name}, {label}"):
                    _, run = self.run_against(publish, extra, install_only=True, launcher=launcher)
                    self.assertEqual((run.status, run.stdout), (1, ""), run)
                    self.assertEqual(run.stderr, error + "\n")


if __name__ == "__main__":
    unittest.main()
