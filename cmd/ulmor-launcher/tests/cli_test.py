#!/usr/bin/env python3
"""The launcher binary as a player or a script meets it: command line, exit
statuses, messages, locks, the record and the client start.

Runs the native build directly, or the Windows build under Wine (--wine
PREFIX). Wine takes %LocalAppData% from its own profile, so the .exe is
started through cmd.exe, which sets the variable for it.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def stop(process):
    process.kill()
    process.communicate()


class Target:
    """How to run one build's programs and spell its paths."""

    def __init__(self, bin_dir, wine_prefix):
        self.bin_dir = bin_dir
        self.wine_prefix = wine_prefix
        self.windows = wine_prefix is not None
        self.exe = ".exe" if self.windows else ""

    def path(self, posix_path):
        if not self.windows:
            return posix_path
        return "Z:" + posix_path.replace("/", "\\")

    def join(self, *parts):
        return ("\\" if self.windows else "/").join(parts)

    def program(self, name):
        return os.path.join(self.bin_dir, name + self.exe)

    def env(self):
        env = dict(os.environ)
        if self.windows:
            env.update(WINEPREFIX=self.wine_prefix, WINEDEBUG="-all")
        return env

    def command(self, name, args, cache):
        """The command line running program `name` with a cache directory
        (None: the variable undefined)."""
        if not self.windows:
            return [self.program(name)] + list(args)
        value = "" if cache is None else self.path(cache)
        line = "set LocalAppData=%s&& %s %s" % (value, self.path(self.program(name)), " ".join(args))
        return ["wine", "cmd", "/c", line]

    def run(self, args, cache, cwd=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
        env = self.env()
        if not self.windows:
            env.pop("XDG_CACHE_HOME", None)
            env.pop("HOME", None)
            if cache is not None:
                env["XDG_CACHE_HOME"] = cache
        proc = subprocess.run(self.command(ARGS.launcher, args, cache), env=env, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, timeout=120)
        return proc.returncode, (proc.stdout or b"").decode(), (proc.stderr or b"").decode()

    def hold_lock(self, kind, path, seconds=60):
        """Starts the demo client holding a lock file; returns the process
        once it has the lock."""
        cmd = [self.program("ulmor-demo-client"), "--hold-lock", kind, self.path(path), str(seconds)]
        if self.windows:
            cmd = ["wine"] + cmd
        holder = subprocess.Popen(cmd, env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        line = holder.stdout.readline().decode().strip()
        if line != "held":
            holder.kill()
            raise AssertionError("lock holder failed: %r %r" % (line, holder.stderr.read()))
        return holder


class LauncherCli(unittest.TestCase):
    def setUp(self):
        self.t = Target(ARGS.bin, ARGS.wine)
        self.tmp = tempfile.mkdtemp(prefix="ulmor-cli-")
        self.cache = os.path.join(self.tmp, "cache")
        os.makedirs(self.cache)
        self.default_root = os.path.join(self.cache, "Ulmor", "releases")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tpath(self, p):
        return self.t.path(p)

    def install_release(self, root, version="1.0.0"):
        """A release folder with the demo client as Ulmor.exe, recorded as active."""
        folder = os.path.join(root, version)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.t.program("ulmor-demo-client"), os.path.join(folder, "Ulmor.exe"))
        with open(os.path.join(root, "active.json"), "w") as f:
            f.write('{"Version":"%s","SHA256":"%s"}' % (version, "0" * 64))
        return folder

    def wait_report(self, folder, seconds=30):
        path = os.path.join(folder, "client-report.txt")
        deadline = time.time() + seconds
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    return dict(line.split(" ", 1) for line in f.read().splitlines())
            time.sleep(0.1)
        self.fail("the client never reported")

    def ready_line(self, stdout):
        """The ready line, after the offline notice of a CDN out of reach."""
        lines = stdout.splitlines()
        if lines and lines[0] == "Network unavailable. Starting the installed release.":
            lines = lines[1:]
        return "\n".join(lines)

    def test_missing_cache_directory_fails_even_for_help(self):
        want = "%LocalAppData% is not defined\n" if self.t.windows else "$XDG_CACHE_HOME and $HOME are not defined\n"
        for args in ([], ["-h"], ["-install-only"]):
            code, out, err = self.t.run(args, None)
            self.assertEqual((code, out, err), (1, "", want), args)

    def test_help_and_bad_command_lines(self):
        code, out, err = self.t.run(["-h"], self.cache)
        self.assertEqual(code, 0)
        self.assertTrue(err.startswith("Usage of "), err)
        default = self.tpath(self.default_root)
        quoted = default.replace("\\", "\\\\")
        self.assertTrue(err.endswith(
            ":\n  -install-only\n    \tupdate without starting the game\n"
            "  -repair\n    \tcheck the installed release and install it again if a file is missing or changed\n"
            "  -root string\n    \tmanaged installation directory (default \"%s\")\n"
            "  -version\n    \tprint the launcher version, the CDN URL and the trusted key IDs, then exit\n" % quoted), err)
        code, out, err3 = self.t.run(["-version"], self.cache)
        self.assertEqual((code, err3), (0, ""))
        self.assertRegex(out, r"^Ulmor Launcher \d+\.\d+\.\d+\nCDN https://localhost:\d+/cdn/\nChannel stable\nTrusted keys ulmor-stable-1\n$")
        for args, message in ((["-x"], "flag provided but not defined: -x"),
                              (["-root"], "flag needs an argument: -root"),
                              (["-install-only=yes"], "invalid boolean value \"yes\" for -install-only: parse error")):
            code, out, err2 = self.t.run(args, self.cache)
            self.assertEqual(code, 2, args)
            self.assertEqual(out, "")
            self.assertEqual(err2.splitlines()[0], message)
            self.assertEqual(err2[len(message) + 1:], err, "the usage summary follows the message")
        self.assertFalse(os.path.exists(os.path.join(self.cache, "Ulmor")), "nothing is touched")

    def test_bad_records_fail_before_anything_else(self):
        os.makedirs(self.default_root)
        for content in ("null", "{}", '{"Version":"1.2"}', '{"Version":"01.2.3"}', '{"Version":""}'):
            with open(os.path.join(self.default_root, "active.json"), "w") as f:
                f.write(content)
            code, out, err = self.t.run(["-install-only"], self.cache)
            self.assertEqual((code, out, err), (1, "", "invalid stable version\n"), content)
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))

    def test_starts_the_recorded_release_in_its_folder(self):
        folder = self.install_release(self.default_root)
        code, out, err = self.t.run([], self.cache)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(self.ready_line(out), "Ulmor 1.0.0 ready")
        report = self.wait_report(folder)
        self.assertEqual(report["cwd"], self.tpath(folder))
        self.assertEqual(report["arguments"], "0")
        self.assertEqual(report["update-lock"], "free", "the client inherited no lock")
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))

    def test_closed_output_pipes_do_not_stop_the_start(self):
        folder = self.install_release(self.default_root)
        read_end, write_end = os.pipe()
        os.close(read_end)  # whatever the launcher writes meets a pipe without a reader
        try:
            code, _, _ = self.t.run([], self.cache, stdout=write_end, stderr=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(code, 0)
        self.assertEqual(self.wait_report(folder)["cwd"], self.tpath(folder))

    def test_install_only_starts_nothing(self):
        folder = self.install_release(self.default_root)
        code, out, err = self.t.run(["-install-only"], self.cache)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.ready_line(out), "Ulmor 1.0.0 ready")
        time.sleep(1)
        self.assertFalse(os.path.exists(os.path.join(folder, "client-report.txt")))

    def test_missing_release_folder_fails_with_chdir(self):
        folder = self.install_release(self.default_root)
        shutil.rmtree(folder)
        code, out, err = self.t.run(["-install-only=false"], self.cache)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("chdir %s: " % self.tpath(folder)), err)
        self.assertEqual(len(err.splitlines()), 1)

    def test_custom_roots(self):
        custom = os.path.join(self.tmp, "custom")
        folder = self.install_release(custom)
        code, out, err = self.t.run(["-root", self.tpath(custom), "-install-only"], self.cache)
        self.assertEqual((code, err, self.ready_line(out)), (0, "", "Ulmor 1.0.0 ready"))
        self.assertFalse(os.path.exists(self.default_root))
        # An empty root is the working directory.
        work = os.path.join(self.tmp, "work")
        self.install_release(work)
        code, out, err = self.t.run(["-root=", "-install-only"], self.cache, cwd=work)
        self.assertEqual((code, err, self.ready_line(out)), (0, "", "Ulmor 1.0.0 ready"))
        self.assertTrue(os.path.exists(os.path.join(work, "update.lock")))
        del folder

    def test_busy_installation(self):
        self.install_release(self.default_root)
        lock = os.path.join(self.cache, ".Ulmor-install.lock")
        holder = self.t.hold_lock("install", lock)
        try:
            # The default root in another letter case is still the default root.
            other_case = os.path.join(self.cache, "ULMOR", "Releases")
            for args in (["-install-only"], ["-root", self.tpath(other_case), "-install-only"]):
                code, out, err = self.t.run(args, self.cache)
                self.assertEqual(code, 1, args)
                self.assertTrue(err.startswith("Ulmor installation is busy: "), err)
                self.assertGreater(len(err.strip()), len("Ulmor installation is busy:"))
            # A custom root takes no installation lock.
            custom = os.path.join(self.tmp, "custom")
            self.install_release(custom)
            code, out, err = self.t.run(["-root", self.tpath(custom), "-install-only"], self.cache)
            self.assertEqual((code, err), (0, ""))
        finally:
            stop(holder)

    def test_busy_release_root(self):
        custom = os.path.join(self.tmp, "custom")
        self.install_release(custom)
        holder = self.t.hold_lock("update", os.path.join(custom, "update.lock"))
        try:
            code, out, err = self.t.run(["-root", self.tpath(custom), "-install-only"], self.cache)
            self.assertEqual(code, 1)
            self.assertTrue(err.startswith("cannot lock Ulmor installation: "), err)
        finally:
            stop(holder)
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))

    def test_replaced_managed_folders_are_refused(self):
        with open(os.path.join(self.cache, "Ulmor"), "w"):
            pass  # "Ulmor" is a file
        code, out, err = self.t.run(["-install-only"], self.cache)
        self.assertEqual((code, err), (1, "unexpected installation directory: %s\n" % self.tpath(
            os.path.join(self.cache, "Ulmor"))))
        os.remove(os.path.join(self.cache, "Ulmor"))
        os.makedirs(os.path.join(self.cache, "Ulmor"))
        with open(self.default_root, "w"):
            pass  # "releases" is a file
        code, out, err = self.t.run(["-install-only"], self.cache)
        self.assertEqual((code, err), (1, "unexpected installation directory: %s\n" % self.tpath(self.default_root)))
        if not self.t.windows:  # Wine cannot make a junction; a symbolic link stands for it here
            os.remove(self.default_root)
            os.rmdir(os.path.join(self.cache, "Ulmor"))
            real = os.path.join(self.tmp, "elsewhere")
            os.makedirs(os.path.join(real, "releases"))
            os.symlink(real, os.path.join(self.cache, "Ulmor"))
            code, out, err = self.t.run(["-install-only"], self.cache)
            self.assertEqual((code, err), (1, "unexpected installation directory: %s\n" % os.path.join(
                self.cache, "Ulmor")))
            self.assertEqual(os.listdir(os.path.join(real, "releases")), [], "nothing created through the link")
        self.assertFalse(os.path.exists(os.path.join(self.cache, ".Ulmor-install.lock")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--launcher", default="ulmor-launcher", help="the launcher program's name")
    parser.add_argument("--wine", default=None, help="the Wine prefix, to run the Windows build")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
