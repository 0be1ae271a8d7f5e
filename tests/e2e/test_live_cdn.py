"""ulmor-publish against the live CDN: the ordinary mistakes of a release
engineer (a stale copy of the CDN folder, a clock off by a day or by weeks,
the wrong key, a typo in the remote, an upload killed half-way) are refused
before the remote changes, or repaired, while a launcher keeps installing
what is live; `check --min-validity` fails for monitoring; `prune` removes
what no launcher needs, in the safe order.

The remotes are the folder nginx serves, as an rclone local path, and
nginx's WebDAV into the same folder.
"""
import os
import shutil
import subprocess
import unittest

import test_upload as upload_kit
from harness import require_root, run_trusted
from release_kit import (NEXT_RELEASE_KEY, RELEASE_KEY, TARGET, Workspace, cdn, client_files, environment, keygen,
                         launch, ready, run_publish)


def snapshot(folder):
    """Every file below `folder` with its bytes."""
    files = {}
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


@unittest.skipIf(TARGET.windows, "uploads run rclone on Linux")
@unittest.skipUnless(upload_kit.have_rclone(), "rclone is not installed (scripts/install-deps)")
class LiveCdnTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.live = self.ws.cdn.directory
        self.folder = os.path.join(self.ws.dir, "build-cdn")
        dav = os.path.exists(upload_kit.DAV_EXT_MODULE)
        config = {"main": f"load_module {upload_kit.DAV_EXT_MODULE};",
                  "http": upload_kit.DAV_SERVER.format(port=upload_kit.DAV_PORT, root=self.live)} if dav else {}
        self.server = cdn(self.live, **config).start()
        self.addCleanup(self.server.stop)
        self.remotes = {"local path": (self.live, {})}
        if dav:
            self.remotes["WebDAV"] = ("dav:", upload_kit.dav_remote(f"http://127.0.0.1:{upload_kit.DAV_PORT}/"))

    def tool(self, *args, env=None, clock=None):
        extra = dict(env or {})
        if clock:
            extra["ULMOR_PUBLISH_CLOCK"] = clock
        return run_trusted(TARGET.command("ulmor-publish", *args), env=upload_kit.rclone_environment(self.ws, extra))

    def package(self, version):
        """The client package of `version`, made once."""
        package = os.path.join(self.ws.dir, f"client-{version}.zip")
        if not os.path.exists(package):
            files = os.path.join(self.ws.dir, f"client-{version}")
            for name, data in client_files({"lineup.json": version.encode()}).items():
                os.makedirs(os.path.dirname(os.path.join(files, name)), exist_ok=True)
                with open(os.path.join(files, name), "wb") as f:
                    f.write(data)
            run_publish(["package", "--from", files, "--out", package])
        return package

    def publish(self, version, folder=None, extra=(), clock=None):
        package = self.package(version)
        run = self.tool("publish", "--key", RELEASE_KEY, "--version", version, "--package", package, "--cdn",
                        folder or self.folder, "--init", *extra, clock=clock)
        self.assertEqual(run.returncode, 0, run)
        return package

    def upload(self, folder=None, remote=None, extra=(), clock=None):
        remote, env = remote or self.remotes["local path"]
        return self.tool("upload", "--cdn", folder or self.folder, "--to", remote, *extra, env=env, clock=clock)

    def copy_of_folder(self, name):
        copy = os.path.join(self.ws.dir, name)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.folder, copy)
        return copy

    def assert_plays(self, version):
        run = launch(self.ws.root)
        self.assertEqual((run.status, run.stdout.endswith(f"Ulmor {version} ready\n")), (0, True), run)

    def go_live(self, versions):
        """Publishes and uploads each version in turn, a launcher installing it."""
        for version in versions:
            self.publish(version)
            run = self.upload(extra=["--init"])
            self.assertEqual(run.returncode, 0, run)
            self.assert_plays(version)

    def test_mistakes_are_refused_before_the_remote_changes(self):
        self.publish("1.1.0")
        stale = self.copy_of_folder("stale-copy")
        self.go_live(["1.1.0", "1.2.1"])
        base_url = self.server.base_url

        def stale_copy():
            self.publish("1.1.5", stale)
            return stale, [], None

        def clock_ahead():
            folder = self.copy_of_folder("ahead")
            self.publish("1.2.2", folder, clock="+1d")
            return folder, ["--url", base_url], "+1d"

        def clock_behind():
            folder = self.copy_of_folder("behind")
            self.publish("1.2.2", folder, clock="-40d")
            return folder, [], "-40d"

        def clock_behind_url():
            folder, _, clock = clock_behind()
            return folder, ["--url", base_url], clock

        def other_key():
            folder = self.copy_of_folder("other-key")
            key = os.path.join(self.ws.dir, "other.key")
            if not os.path.exists(key):
                keygen(key)
            run = self.tool("publish", "--key", key, "--version", "1.2.2", "--package", self.package("1.2.2"),
                            "--cdn", folder, "--new-key")
            self.assertEqual(run.returncode, 0, run)
            return folder, [], None

        def new_folder_other_key():
            folder = os.path.join(self.ws.dir, "fresh")
            shutil.rmtree(folder, ignore_errors=True)
            key = os.path.join(self.ws.dir, "fresh.key")
            if not os.path.exists(key):
                keygen(key)
            run = self.tool("publish", "--key", key, "--version", "1.3.0", "--package", self.package("1.3.0"),
                            "--cdn", folder, "--init")
            self.assertEqual(run.returncode, 0, run)
            return folder, [], None

        def short_validity():
            folder = self.copy_of_folder("short")
            self.publish("1.2.2", folder, extra=["--valid-for", "2d"])
            return folder, [], None

        def changed_published_file():
            folder = self.copy_of_folder("changed")
            self.publish("1.2.2", folder)
            with open(os.path.join(folder, "releases/1.2.1/client.zip"), "ab") as f:
                f.write(b"\0")
            return folder, [], None

        cases = [
            ("stale copy", stale_copy, "the live CDN publishes 1.2.1, newer than 1.1.5"),
            ("clock a day ahead", clock_ahead, "this machine's clock says "),
            ("clock 40 days behind", clock_behind, "the live stable.json was issued at "),
            ("clock 40 days behind, over HTTPS", clock_behind_url, "this machine's clock says "),
            ("another key", other_key, "the live CDN's trust-key.txt names "),
            ("a new folder with another key", new_folder_other_key, "the live CDN's trust-key.txt names "),
            ("short validity", short_validity, "less than --min-validity 7d 0h 0m; refresh it first"),
            ("a published file changed", changed_published_file, "releases/1.2.1/client.zip differs from the CDN "
                                                                 "folder's, and the live stable.json names it"),
        ]
        for remote_name, remote in self.remotes.items():
            for name, prepare, error in cases:
                with self.subTest(f"{name} to {remote_name}"):
                    folder, extra, clock = prepare()
                    before = snapshot(self.live)
                    run = self.upload(folder, remote, extra, clock=clock)
                    self.assertEqual(run.returncode, 1, run)
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertIn(error, run.stderr)
                    self.assertEqual(snapshot(self.live), before)
                    self.assert_plays("1.2.1")
        folder, extra, clock = clock_ahead()
        ahead = self.upload(folder, extra=extra, clock=clock)
        self.assertRegex(ahead.stderr, r"clock says \S+Z, the CDN's \S+Z \(8[0-9]{4} s ahead\)")

        # Publishing with the remote named refuses the stale copy's version
        # at once, before anything is written.
        before = snapshot(stale)
        late = self.tool("publish", "--key", RELEASE_KEY, "--version", "1.1.6", "--package", self.package("1.1.6"),
                         "--cdn", stale, "--to", self.live)
        self.assertEqual((late.returncode, late.stderr),
                         (1, "the live CDN publishes 1.2.1, newer than 1.1.6; launchers that installed it refuse to "
                             "go back, so publish a higher version (--force to publish it all the same)\n"))
        self.assertEqual(snapshot(stale), before)

        # A typo in the remote is no new CDN; --force uploads the stale copy
        # all the same, naming what it overrides.
        typo = self.upload(remote=(self.live + "-typo", {}))
        self.assertEqual((typo.returncode, typo.stderr),
                         (1, f"{self.live}-typo holds no stable.json: check --to, or give --init to start a new CDN\n"))
        self.assertFalse(os.path.exists(self.live + "-typo"))
        forced = self.upload(stale, extra=["--force"])
        self.assertEqual(forced.returncode, 0, forced)
        self.assertIn("--force: uploading although the live CDN publishes 1.2.1, newer than 1.1.5", forced.stderr)

    def test_the_next_key_goes_live_and_the_old_one_stays_retired(self):
        self.go_live(["1.0.0"])
        added = self.tool("publish", "--key", NEXT_RELEASE_KEY, "--key-id", "ulmor-stable-2", "--add-key", "--version",
                          "1.1.0", "--package", self.package("1.1.0"), "--cdn", self.folder)
        self.assertEqual(added.returncode, 0, added)
        # The grown key set goes up as it is, and check verifies with it.
        uploaded = self.upload()
        self.assertEqual(uploaded.returncode, 0, uploaded)
        checked = self.tool("check", self.server.base_url)
        self.assertEqual((checked.returncode, checked.stdout.splitlines()[-1:]), (0, ["a launcher would install 1.1.0"]),
                         checked)
        rotated = launch(self.ws.root, launcher="ulmor-launcher-e2e-next-key")
        self.assertEqual(ready(rotated), (0, ["Ulmor 1.1.0 ready"], ""), rotated)

        # Key 1 again, forced past the tool's own refusal: the upload refuses it.
        self.publish("1.2.0", extra=["--force"])
        refused = self.upload()
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("signed as ulmor-stable-1, below ulmor-stable-2 of the live one", refused.stderr)

    def test_an_interrupted_upload_is_repaired_by_the_next(self):
        self.go_live(["1.0.0"])
        for remote_name, remote in self.remotes.items():
            with self.subTest(remote_name):
                version = "1.1.0" if remote_name == "local path" else "1.2.0"
                package = self.publish(version)
                # What a killed upload leaves: part of the package, the old manifest.
                os.makedirs(os.path.join(self.live, "releases", version))
                with open(package, "rb") as f, \
                        open(os.path.join(self.live, "releases", version, "client.zip"), "wb") as part:
                    part.write(f.read(1000))
                run = self.upload(remote=remote)
                self.assertEqual(run.returncode, 0, run)
                self.assertIn(f"replacing {remote[0]}", run.stdout)
                self.assertIn(f"releases/{version}/client.zip, left over from an interrupted upload", run.stdout)
                self.assert_plays(version)

    def test_check_fails_for_monitoring_when_validity_runs_short(self):
        self.go_live(["1.0.0"])
        base_url = self.server.base_url
        good = self.tool("check", base_url)
        self.assertEqual((good.returncode, good.stdout.splitlines()[-1]), (0, "a launcher would install 1.0.0"), good)
        short = self.tool("check", "--min-validity", "31d", base_url)
        self.assertEqual(short.returncode, 1, short)
        self.assertRegex(short.stderr, r"^stable\.json expires at \S+Z, in (29d 23h \d+m|30d 0h 0m), less than "
                                       r"--min-validity 31d 0h 0m: refresh and upload it\n$")
        os.remove(os.path.join(self.live, "releases/1.0.0/client.zip"))
        missing = self.tool("check", base_url)
        self.assertEqual((missing.returncode, missing.stderr.splitlines()[-1]),
                         (1, "CDN HTTP 404 for releases/1.0.0/client.zip"), missing)
        skewed = self.tool("check", "--quick", base_url, clock="+1h")
        self.assertIn("warning: this machine's clock says ", skewed.stderr)

    def test_prune_keeps_what_launchers_need(self):
        versions = ["1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0"]
        roots = {}
        for version in versions:
            self.go_live([version])
            if version in ("1.1.0", "1.4.0"):
                roots[version] = os.path.join(self.ws.dir, f"root-{version}")
                self.assertEqual(launch(roots[version]).status, 0)
        self.publish("1.5.0", extra=["--patch-from", "1.1.0"])
        self.assertEqual(self.upload().returncode, 0)
        # Publishing 1.5.0 again (as for a new window) keeps its patch.
        self.publish("1.5.0")
        self.assertEqual(self.upload().returncode, 0)
        with open(os.path.join(self.live, "stable.json"), "rb") as a, \
                open(os.path.join(self.folder, "stable.json"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        listed = self.tool("verify", "--public-key", run_publish(["public-key", "--key", RELEASE_KEY]).strip(),
                           os.path.join(self.live, "stable.json"))
        self.assertIn('"path":"releases/1.5.0/patch-from-1.1.0.zip"', listed.stdout)

        # Testers' launchers install 1.2.0 from the live development.json.
        run_publish(["sign", "--force", "--key", RELEASE_KEY, "--version", "1.2.0", "--channel", "development",
                     "--artifact", "releases/1.2.0/client.zip=" + os.path.join(self.live, "releases/1.2.0/client.zip"),
                     "--out", os.path.join(self.live, "development.json")])

        before = (snapshot(self.folder), snapshot(self.live))
        dry = self.tool("prune", "--cdn", self.folder, "--to", self.live, "--keep", "2", "--dry-run")
        self.assertEqual(dry.returncode, 0, dry)
        self.assertEqual((snapshot(self.folder), snapshot(self.live)), before)
        self.assertIn(f"would remove {self.live}/releases/1.0.0/\n", dry.stdout)

        remote, env = self.remotes.get("WebDAV", self.remotes["local path"])
        pruned = self.tool("prune", "--cdn", self.folder, "--to", remote, "--keep", "2", env=env)
        self.assertEqual(pruned.returncode, 0, pruned)
        self.assertEqual(pruned.stdout.splitlines()[0], "keeping 1.5.0 1.4.0 1.1.0 (live: 1.5.0)")
        for folder in (self.folder, self.live):
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "releases"))), ["1.1.0", "1.2.0", "1.4.0", "1.5.0"])
        self.assertTrue(os.path.exists(os.path.join(self.live, "releases/1.5.0/patch-from-1.1.0.zip")))
        # The local folder lost first what the remote lost next.
        self.assertLess(pruned.stdout.index(f"removing releases/1.3.0/ from {self.folder}"),
                        pruned.stdout.index("removing " + remote))
        for version, root in roots.items():
            with self.subTest(f"a launcher on {version}"):
                run = launch(root)
                self.assertEqual((run.status, run.stdout.endswith("Ulmor 1.5.0 ready\n")), (0, True), run)
        # The launcher on 1.1.0 took the patch, not the package.
        patched = [e for e in self.server.access_log() if e["uri"].endswith("/releases/1.5.0/patch-from-1.1.0.zip")]
        self.assertEqual([e["status"] for e in patched], [200])
        self.assert_plays("1.5.0")


if __name__ == "__main__":
    unittest.main()
