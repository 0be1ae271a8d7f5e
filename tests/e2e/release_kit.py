"""What the whole-launcher tests share: client packages, signed manifests in
a CDN folder, a release root to run the launcher on, and the launcher run.

The launcher under test (ulmor-launcher-e2e) has https://localhost:47443/cdn/
and the build tree's release key built in, so a module using this runs
inside its own network namespace (tests/e2e/isolated.sh).
"""
import hashlib
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

from harness import Cdn, Target, require_root, run_trusted

TARGET = Target.from_environment()
PORT = int(os.environ.get("ULMOR_E2E_PORT", "47443"))  # built into the end-to-end launcher
LAUNCHER = "ulmor-launcher-e2e"
FAULT_LAUNCHER = "ulmor-launcher-e2e-fault"  # built with ULMOR_START_INSTALLED_ON_CDN_FAULT on
RELEASE_KEY = os.path.join(os.path.dirname(TARGET.bin_dir), "e2e-release-key.pem")
# The key that takes over as ulmor-stable-2 (ulmor-launcher-e2e-next-key trusts both).
NEXT_RELEASE_KEY = os.path.join(os.path.dirname(TARGET.bin_dir), "e2e-release-key-2.pem")
# ulmor-stable-3, which ulmor-launcher-e2e-three-keys trusts beside 1 and 2.
THIRD_RELEASE_KEY = os.path.join(os.path.dirname(TARGET.bin_dir), "e2e-release-key-3.pem")
OFFLINE_NOTICE = "Network unavailable. Starting the installed release.\n"
REPORT = "client-report.txt"


def environment(extra=None):
    """The environment for the programs under test."""
    return TARGET.environment(extra)


def progress_line(version, package):
    """The launcher's announcement of a download (halves round to even)."""
    return f"Downloading Ulmor {version} ({round(os.path.getsize(package) / 1048576)} MiB)\n"


def program(name):
    return os.path.join(TARGET.bin_dir, name + (".exe" if TARGET.windows else ""))


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def client_files(changes=None):
    """The files of a client release, the demo client as "Ulmor.exe";
    `changes` replaces files by name (None drops one)."""
    with open(program("ulmor-demo-client"), "rb") as f:
        client = f.read()
    files = {"Ulmor.exe": client, "Balvane.dll": b"balvane", "PellixGame.dll": b"pellix", "lineup.json": b"{}",
             "pellix/ui.zip": b"ui", "pellix/ui-big.zip": b"ui-big", "pellix/vesk/readme.txt": b"vesk"}
    for name, data in (changes or {}).items():
        if data is None:
            files.pop(name, None)
        else:
            files[name] = data
    return files


def write_zip(path, files):
    """A package built here rather than by ulmor-publish, which refuses the
    broken ones some tests need. Ulmor.exe keeps an executable mode."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in sorted(files.items()):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100755 if name == "Ulmor.exe" else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return path


class CdnFolder:
    """A CDN folder that tests fill with packages and a signed stable.json."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)

    def put(self, relative, path):
        dest = os.path.join(self.directory, relative)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(path, dest)
        return dest

    def sign(self, version, artifacts, key=RELEASE_KEY, extra=(), manifest="stable.json"):
        """Signs `manifest` for `version` over {cdn path: local file}. With
        --force: tests sign what launchers refuse (expired, another channel)."""
        args = ["sign", "--force", "--key", TARGET.path(key), "--version", version,
                "--out", TARGET.path(os.path.join(self.directory, manifest))]
        for relative, path in artifacts.items():
            args += ["--artifact", f"{relative}={TARGET.path(path)}"]
        run_publish(args + list(extra))

    def release(self, version, files, package_path=None, **sign_options):
        """Publishes `files` as the client package of `version`; returns
        the package's local file."""
        package = write_zip(package_path or os.path.join(os.path.dirname(self.directory), f"client-{version}.zip"),
                            files)
        relative = f"releases/{version}/client.zip"
        self.sign(version, {relative: self.put(relative, package)}, **sign_options)
        return package


def run_publish(args):
    """ulmor-publish of the same build (the .exe under Wine for Windows)."""
    cmd = TARGET.command("ulmor-publish", *args)
    result = subprocess.run(cmd, env=environment(), capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"ulmor-publish {args[0]} failed: {result.stderr}")
    return result.stdout


def keygen(path):
    return run_publish(["keygen", "--out", TARGET.path(path)]).strip()


def cdn(folder, extra="", **config):
    """nginx on the port the launcher has built in; `config` as for Cdn."""
    return Cdn(folder, host=TARGET.host, port=PORT, extra=extra, **config)


def package_requests(server):
    return [e for e in server.access_log() if "/releases/" in e["uri"]]


class Launch:
    """One finished launcher run."""

    def __init__(self, result):
        self.status = result.returncode
        self.stdout = result.stdout
        self.stderr = result.stderr

    def __repr__(self):
        return f"exit {self.status}, stdout {self.stdout!r}, stderr {self.stderr!r}"


def launch(root, install_only=True, cache=None, timeout=120, launcher=LAUNCHER, extra=()):
    """`root` None runs on the default release root under `cache`."""
    args = (["-root", TARGET.path(root)] if root else []) + (["-install-only"] if install_only else []) + list(extra)
    env = {"XDG_CACHE_HOME": cache} if cache else {}
    return Launch(run_trusted(TARGET.command(launcher, *args), env=environment(env), timeout=timeout))


def ready(run):
    """A run's status, the last line of its standard output (an installation
    announces its download first) and its standard error."""
    return run.status, run.stdout.splitlines()[-1:], run.stderr


def wait_for_report(release_dir, timeout=30):
    """The demo client's report as a dict, once it is written."""
    path = os.path.join(release_dir, REPORT)
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)
    with open(path, encoding="utf-8") as f:
        return dict(line.split(" ", 1) for line in f.read().splitlines())


def record_text(version, digest):
    return '{"Version":"%s","SHA256":"%s"}' % (version, digest)


def premade_root(root, version="1.0.0", files=None, settings=None):
    """A release root holding one installed release, laid out by hand the
    way the launcher leaves it, junction aside (Wine cannot make one): the
    cases up to the junction run on both targets from here."""
    release = os.path.join(root, version)
    for name, data in (files or client_files()).items():
        path = os.path.join(release, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(release, "Ulmor.exe"), 0o755)
    if settings is not None:
        with open(os.path.join(release, "Dravon.ini"), "wb") as f:
            f.write(settings)
    os.makedirs(os.path.join(root, "data"), exist_ok=True)
    open(os.path.join(root, "update.lock"), "wb").close()
    digest = "ab" * 32
    with open(os.path.join(root, "active.json"), "w") as f:
        f.write(record_text(version, digest))
    return digest


def snapshot(root):
    """Every entry under `root` with its kind and content digest; links are
    not followed."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("dir",)
            else:
                entries[rel] = ("file", sha256_file(path))
    return entries


def stages(root):
    return [n for n in os.listdir(root) if n.startswith(".stage-")] if os.path.isdir(root) else []


class Workspace:
    """A fresh folder per test: cdn/ for the CDN, root/ for the release
    root, cache/ for the user cache directory."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ulmor-e2e-install-")
        self.cdn = CdnFolder(os.path.join(self.dir, "cdn"))
        self.root = os.path.join(self.dir, "root")
        self.cache = os.path.join(self.dir, "cache")
        os.makedirs(self.cache)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def served_workspace(test):
    """A test's fresh Workspace with its CDN folder served on the launcher's
    built-in port, both gone when the test ends (root needed, as for every
    module that runs the launcher)."""
    require_root()
    ws = Workspace()
    test.addCleanup(ws.remove)
    server = cdn(ws.cdn.directory).start()
    test.addCleanup(server.stop)
    return ws, server
