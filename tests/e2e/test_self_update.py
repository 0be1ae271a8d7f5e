"""The launcher replacing its own file: a 0.9.0 build in a folder of its
own, a CDN that lists the 1.0.0 build for its platform beside the client
release. One start swaps the file and the new build does that start's
check; a build that is refused (its bytes differ from the listed SHA-256,
it calls itself another version, the folder cannot be written) leaves the
old one in place with one line on standard error, and play goes on. A
build that brings the next release keys carries the root over to them from
its next start (Linux). Both targets: under Wine the running .exe is renamed
aside and the new one moved in."""
import os
import re
import shutil
import subprocess
import unittest

from harness import pki, require_root
from release_kit import (THIRD_RELEASE_KEY, TARGET, Workspace, cdn, client_files, environment, premade_root, program,
                         ready, record_text, run_trusted, sha256_file, wait_for_report, write_zip, Launch)

OLD = "ulmor-launcher-e2e-old"  # built as 0.9.0
NEW = "ulmor-launcher-e2e-new"  # built as 1.0.0
THREE_KEYS = "ulmor-launcher-e2e-three-keys"  # 1.0.0, trusting ulmor-stable-1, -2 and -3
PLATFORM = "windows-x64" if TARGET.windows else "linux-x64"
FILE_NAME = "ulmor-launcher.exe" if TARGET.windows else "ulmor-launcher"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def code_signing_certificate(directory, name):
    """A code-signing certificate of the throwaway CA (which the Wine prefix
    trusts) and its key."""
    ca = pki()
    cert, key, csr, ext = (os.path.join(directory, name + suffix) for suffix in (".crt", ".key", ".csr", ".ext"))
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    quiet = {"check": True, "capture_output": True}
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN=Ulmor e2e {name}",
                    "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-sha256", "-days", "7", "-in", csr, "-CA", ca.ca_cert,
                    "-CAkey", ca.ca_key, "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                    "-extfile", ext, "-out", cert], **quiet)
    return cert, key


def sign(program, certificate):
    subprocess.run([SIGN_SCRIPT, *certificate, program], check=True, capture_output=True)


SIGN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "authenticode-sign.sh")


class SelfUpdateTest(unittest.TestCase):
    def setUp(self):
        require_root()
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.folder = os.path.join(self.ws.dir, "launcher")
        os.makedirs(self.folder)
        self.launcher = os.path.join(self.folder, FILE_NAME)
        shutil.copyfile(program(OLD), self.launcher)
        os.chmod(self.launcher, 0o755)

    def publish(self, listed="1.0.0", build=program(NEW), tamper=False, missing=False):
        """The installed client release 1.0.0 again, with `build` listed as
        the launcher of version `listed`; `tamper` changes a byte on the CDN
        after signing, `missing` deletes the file there."""
        package = write_zip(os.path.join(self.ws.dir, "client-1.0.0.zip"), client_files())
        premade_root(self.ws.root)
        with open(os.path.join(self.ws.root, "active.json"), "w") as f:
            f.write(record_text("1.0.0", sha256_file(package)))
        launcher_path = f"launcher/{listed}/{PLATFORM}/{FILE_NAME}"
        self.ws.cdn.sign("1.0.0", {"releases/1.0.0/client.zip": self.ws.cdn.put("releases/1.0.0/client.zip", package),
                                   launcher_path: self.ws.cdn.put(launcher_path, build)})
        served = os.path.join(self.ws.cdn.directory, launcher_path)
        if missing:
            os.remove(served)
        if tamper:
            data = bytearray(read(served))
            data[len(data) // 2] ^= 0xFF
            with open(served, "wb") as f:
                f.write(data)

    def start(self, install_only=False):
        cmd = ["wine", self.launcher] if TARGET.windows else [self.launcher]
        cmd += ["-root", TARGET.path(self.ws.root)] + (["-install-only"] if install_only else [])
        return Launch(run_trusted(cmd, env=environment({"XDG_CACHE_HOME": self.ws.cache})))

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder) if n != FILE_NAME)

    def assertClientStarted(self):
        report = wait_for_report(os.path.join(self.ws.root, "1.0.0"))
        self.assertEqual(report and report["cwd"], TARGET.path(os.path.join(self.ws.root, "1.0.0")))

    def test_one_start_swaps_the_launcher_and_the_new_one_plays(self):
        self.publish()
        with cdn(self.ws.cdn.directory) as server:
            run = self.start()
            self.assertEqual((run.status, run.stdout, run.stderr), (0, "Ulmor 1.0.0 ready\n", ""))
            self.assertEqual(read(self.launcher), read(program(NEW)))
            self.assertClientStarted()
            # Windows cannot replace a running .exe: the old one was renamed
            # aside, and still ran until the new one ended.
            aside = [re.fullmatch(r"ulmor-launcher\.old-\d+\.exe", n) is not None for n in self.leftovers()]
            self.assertEqual(aside, [True] if TARGET.windows else [])
            log = server.access_log()
            # The old build's check, then the new build's own.
            self.assertEqual([e["uri"] for e in log if e["uri"].endswith("stable.json")], ["/cdn/stable.json"] * 2)
            self.assertEqual(len([e for e in log if "/launcher/" in e["uri"]]), 1)

            version = subprocess.run((["wine"] if TARGET.windows else []) + [self.launcher, "-version"],
                                     env=environment(), capture_output=True, text=True, timeout=60)
            self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, "Ulmor Launcher 1.0.0"))

            again = self.start(install_only=True)
            self.assertEqual((again.status, again.stdout, again.stderr), (0, "Ulmor 1.0.0 ready\n", ""))
            self.assertEqual(len(server.access_log()), len(log) + 1, "the second start fetched more than stable.json")
        self.assertEqual(self.leftovers(), [])
        self.assertFalse(os.path.exists(os.path.join(self.ws.root, ".partial")))

    @unittest.skipIf(TARGET.windows, "Wine cannot make the data junction a full installation needs")
    def test_a_new_build_brings_the_next_keys_and_the_root_moves_to_them(self):
        """The 0.9.0 build knows key 1 alone; the build it swaps in knows
        keys 1 to 3, so the next start installs a release signed by key 3,
        after which key 1 signs nothing that root installs."""
        self.publish(build=program(THREE_KEYS))
        with cdn(self.ws.cdn.directory):
            swapped = self.start()
            self.assertEqual((swapped.status, swapped.stdout, swapped.stderr), (0, "Ulmor 1.0.0 ready\n", ""),
                             swapped)
            self.assertEqual(read(self.launcher), read(program(THREE_KEYS)))
            self.assertClientStarted()

            self.ws.cdn.release("1.1.0", client_files({"lineup.json": b"1.1.0"}), key=THIRD_RELEASE_KEY,
                                extra=("--key-id", "ulmor-stable-3", "--new-key"))
            rotated = self.start(install_only=True)
            self.assertEqual(ready(rotated), (0, ["Ulmor 1.1.0 ready"], ""), rotated)

            self.ws.cdn.release("1.2.0", client_files(), extra=("--new-key",))
            refused = self.start(install_only=True)
            self.assertEqual((refused.status, refused.stderr), (1, "untrusted key or invalid signature\n"), refused)

    def test_a_refused_build_leaves_the_launcher_and_play_goes_on(self):
        cases = [
            ("tampered", {"tamper": True}, "artifact size or SHA-256 mismatch"),
            ("missing on the CDN", {"missing": True}, "404"),
            ("another version", {"listed": "1.1.0"}, "the new launcher reports version 1.0.0, not 1.1.0"),
        ]
        if not TARGET.windows:
            cases.append(("read-only folder", {}, "open "))
        for name, publish, error in cases:
            with self.subTest(name):
                self.setUp()
                self.publish(**publish)
                if name == "read-only folder":
                    if subprocess.run(["chattr", "+i", self.folder], capture_output=True).returncode != 0:
                        self.skipTest("chattr +i needs root and a file system that has it")
                    self.addCleanup(subprocess.run, ["chattr", "-i", self.folder], capture_output=True)
                with cdn(self.ws.cdn.directory):
                    run = self.start()
                if name == "read-only folder":
                    subprocess.run(["chattr", "-i", self.folder], check=True)
                self.assertEqual((run.status, run.stdout), (0, "Ulmor 1.0.0 ready\n"), run)
                version = publish.get("listed", "1.0.0")
                self.assertEqual(run.stderr.count("\n"), 1, run)
                self.assertTrue(run.stderr.startswith(f"Launcher update to {version} skipped: "), run)
                self.assertIn(error, run.stderr)
                self.assertEqual(read(self.launcher), read(program(OLD)))
                self.assertEqual(self.leftovers(), [])
                self.assertClientStarted()

    @unittest.skipUnless(TARGET.windows, "only Windows programs carry an Authenticode signature")
    def test_a_signed_launcher_takes_only_a_build_signed_by_its_certificate(self):
        ours = code_signing_certificate(self.ws.dir, "ours")
        theirs = code_signing_certificate(self.ws.dir, "theirs")
        cases = [
            ("same certificate", ours, None),
            ("another certificate", theirs, "the new launcher is signed by another certificate"),
            ("unsigned", None, "the new launcher carries no code signature"),
            ("changed after signing", ours, "the new launcher's code signature is not valid"),
        ]
        for name, certificate, error in cases:
            with self.subTest(name):
                self.setUp()
                sign(self.launcher, ours)
                signed_old = read(self.launcher)
                build = os.path.join(self.ws.dir, "new.exe")
                shutil.copyfile(program(NEW), build)
                if certificate:
                    sign(build, certificate)
                if name == "changed after signing":
                    data = bytearray(read(build))
                    data[0x400] ^= 0xFF  # inside the code, which the signature's digest covers
                    with open(build, "wb") as f:
                        f.write(data)
                self.publish(build=build)
                with cdn(self.ws.cdn.directory):
                    run = self.start(install_only=True)
                self.assertEqual((run.status, run.stdout), (0, "Ulmor 1.0.0 ready\n"), run)
                if error is None:
                    self.assertEqual(run.stderr, "")
                    self.assertEqual(read(self.launcher), read(build))
                else:
                    self.assertEqual(run.stderr, f"Launcher update to 1.0.0 skipped: {error}\n")
                    self.assertEqual(read(self.launcher), signed_old)


if __name__ == "__main__":
    unittest.main()
