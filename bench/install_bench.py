#!/usr/bin/env python3
"""The whole launcher against nginx on loopback with a 1 GiB client package,
side by side with the shell tools doing the same work. Run by hand, as root
(it needs a network namespace for the launcher's built-in CDN port and the
mount namespace that trusts the test CA):

    cmake --preset release && cmake --build --preset release -j 6 \\
        --target ulmor-launcher-e2e ulmor-publish ulmor-demo-client
    tests/e2e/isolated.sh python3 bench/install_bench.py [build/release]

Targets: a fresh install takes at most 0.75 times as long as
`curl -o package.zip && sha256sum package.zip && unzip -q package.zip -d dir`;
a run with the release already installed at most 1.5 times as long as curl
fetching stable.json alone; the fresh install's peak RSS is under 32 MiB; and
a fresh install right after another program wrote 1 GiB to the same file
system (left unflushed, as a browser's or a game's writes are) at most 1.1
times as long as one on a quiet disk: the launcher waits for its own files
only.
The package is made at run time in a temporary folder and removed after.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "release"))
os.environ.setdefault("ULMOR_BIN_DIR", os.path.join(BUILD, "bin"))
os.environ.setdefault("ULMOR_E2E_TARGET", "linux")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import pki, require_root, trusted_command  # noqa: E402
from release_kit import LAUNCHER, TARGET, CdnFolder, cdn, client_files  # noqa: E402

GIB = 1 << 30


def write_big_package(path):
    """The client files plus 1 GiB of random bytes, stored (random data does
    not deflate), written as a stream so the bench's own memory stays small."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for name, data in sorted(client_files().items()):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100755 if name == "Ulmor.exe" else 0o100644) << 16
            z.writestr(info, data)
        info = zipfile.ZipInfo("pellix/assets/world.pak", date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as f:
            chunk = os.urandom(1 << 20)
            for i in range(GIB >> 20):
                f.write(chunk[i % 256:] + chunk[:i % 256])


def write_unflushed(path, size):
    """Another program's writes, still in the page cache."""
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(chunk)


def timed(cmd, env=None):
    """Wall time and peak RSS (KiB) of one run of `cmd`."""
    began = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - began
    out, err = p.stdout.read(), p.stderr.read()
    p.stdout.close()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{cmd[-1] if len(cmd) < 4 else ' '.join(cmd[-4:])} failed: {err.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss, out.decode()


def main():
    require_root()
    work = tempfile.mkdtemp(prefix="ulmor-bench-install-")
    server = None
    try:
        folder = CdnFolder(os.path.join(work, "cdn"))
        package = os.path.join(work, "client.zip")
        print("making a 1 GiB package ...", flush=True)
        write_big_package(package)
        relative = "releases/1.0.0/client.zip"
        os.makedirs(os.path.join(folder.directory, "releases", "1.0.0"))
        os.link(package, os.path.join(folder.directory, relative))
        folder.sign("1.0.0", {relative: package})
        server = cdn(folder.directory).start()
        base = server.base_url
        ca = pki().ca_cert
        env = TARGET.environment({"XDG_CACHE_HOME": os.path.join(work, "cache")})

        shell = os.path.join(work, "shell")
        os.makedirs(shell)
        pipeline = (f"curl -sS --cacert {ca} -o {shell}/package.zip {base}{relative} && "
                    f"sha256sum {shell}/package.zip >/dev/null && unzip -q {shell}/package.zip -d {shell}/dir")
        shell_time, _, _ = timed(["sh", "-c", pipeline])
        shutil.rmtree(shell)

        root = os.path.join(work, "root")
        launcher = trusted_command(TARGET.command(LAUNCHER, "-root", root, "-install-only"))
        fresh_time, fresh_rss, out = timed(launcher, env)
        assert out.endswith("Ulmor 1.0.0 ready\n"), out

        # The same way in as the launcher: the namespace that trusts the CA,
        # and the system's whole bundle to load.
        curl_time, _, _ = timed(trusted_command(["curl", "-sS", "-o", "/dev/null", base + "stable.json"]))
        again_time, _, out = timed(launcher, env)
        assert out == "Ulmor 1.0.0 ready\n", out

        shutil.rmtree(root)
        write_unflushed(os.path.join(work, "another-program.bin"), GIB)
        busy_time, _, out = timed(launcher, env)
        assert out.endswith("Ulmor 1.0.0 ready\n"), out

        rows = [
            ("fresh install, 1 GiB", fresh_time, "curl + sha256sum + unzip", shell_time, 0.75),
            ("already installed", again_time, "curl stable.json", curl_time, 1.5),
            ("fresh, after 1 GiB else", busy_time, "fresh install", fresh_time, 1.1),
        ]
        print(f"{'run':24} {'launcher':>10} {'baseline':>26} {'ratio':>7} {'target':>7}")
        for name, mine, what, theirs, target in rows:
            ratio = mine / theirs
            verdict = "ok" if ratio <= target else "MISSED"
            print(f"{name:24} {mine:9.3f}s {what:>16} {theirs:8.3f}s {ratio:7.2f} {'<= ' + str(target):>7} {verdict}")
        rss = fresh_rss / 1024
        print(f"{'peak RSS, fresh install':24} {rss:8.1f} MiB {'':>26} {'':>7} {'< 32':>7} "
              f"{'ok' if rss < 32 else 'MISSED'}")
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
