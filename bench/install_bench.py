#!/usr/bin/env python3
"""The whole launcher against nginx on loopback, side by side with peer
pipelines doing the same work. Run by hand, as root (it needs a network
namespace for the launcher's built-in CDN port and the mount namespace that
trusts the test CA):

    cmake --preset release && cmake --build --preset release -j 4 \\
        --target ulmor-launcher-e2e ulmor-publish ulmor-demo-client
    tests/e2e/isolated.sh python3 bench/install_bench.py [build/release]

Targets, each time the best of a few runs that each start on a flushed disk:
- a fresh install of a 190 MiB package of 607 files (text-like files
  deflated, pre-compressed assets among them), with the launcher and the
  peers each held to the same 4 cores (taskset), takes at most 0.4 times as
  long as the best peer pipeline: `curl -o` then `openssl dgst -sha256` then
  Python's zipfile extracting, or curl through `tee` into `openssl dgst` (the
  download hashed as it comes) then zipfile; each peer ends with `sync`, the
  launcher with its own flush of what it wrote. The launcher unpacks while
  the package downloads; the same files packed by `ulmor-publish package`
  (data descriptors, which the early unpacking must find) are timed too;
- the launcher's scaling with 1, 2, 4 and 8 writing threads
  (ULMOR_UNPACK_THREADS) on 8 cores, and its peak RSS for each;
- the 4-core install right after another program wrote 1 GiB to the same
  file system (left unflushed, as a browser's or a game's writes are) at
  most 1.1 times as long as on a quiet disk: the launcher waits for its own
  files only;
- a run with the release already installed at most 1.5 times as long as
  curl fetching stable.json alone;
- a package holding one 1 GiB entry: installed at most 0.75 times as long as
  `curl -o && sha256sum && unzip`, with a peak RSS under 32 MiB (the entry
  streams through, never held).
Where the 4-core install misses its target, the peers' steps are timed one
by one, so the figures show where the time goes.
The packages are made at run time in a temporary folder and removed after.
"""
import os
import random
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

MIB = 1 << 20
GIB = 1 << 30
REPEATS = 3
PACKAGE_FILES = 607
PACKAGE_BYTES = 190 * MIB
# Text-like bytes: 16 symbols, about half of them kept by deflate.
TEXT = bytes.maketrans(bytes(range(256)), b"abcdefghijklmnop" * 16)


def zip_info(name):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = (0o100755 if name == "Ulmor.exe" else 0o100644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def client_sizes(count, total):
    """A client's spread of sizes: a few large packs, some mid-sized
    libraries and many small files; `count` of them summing to `total`."""
    rng = random.Random(607)
    weights = [rng.lognormvariate(0, 1.6) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[0] += total - sum(sizes)
    return sizes


def write_client_package(path):
    """The client files plus generated ones: PACKAGE_FILES files and
    PACKAGE_BYTES bytes in all, every fourth file random (a pre-compressed
    asset), the rest text-like, all deflated as a publisher's tool does."""
    files = client_files()
    rest = PACKAGE_BYTES - sum(len(data) for data in files.values())
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name, data in sorted(files.items()):
            z.writestr(zip_info(name), data)
        for i, size in enumerate(client_sizes(PACKAGE_FILES - len(files), rest)):
            data = os.urandom(size)
            if i % 4:
                data = data.translate(TEXT)
            z.writestr(zip_info(f"pellix/assets/{i % 16:02d}/file{i:03d}.bin"), data)


def write_big_package(path):
    """The client files plus 1 GiB of random bytes, stored (random data does
    not deflate), written as a stream so the bench's own memory stays small."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for name, data in sorted(client_files().items()):
            z.writestr(zip_info(name), data)
        info = zipfile.ZipInfo("pellix/assets/world.pak", date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as f:
            chunk = os.urandom(MIB)
            for i in range(GIB >> 20):
                f.write(chunk[i % 256:] + chunk[:i % 256])


def publisher_package(work, package):
    """The files of `package` packed again by ulmor-publish."""
    tree = os.path.join(work, "tree")
    with zipfile.ZipFile(package) as z:
        z.extractall(tree)
    published = os.path.join(work, "published.zip")
    subprocess.run([os.path.join(BUILD, "bin", "ulmor-publish"), "package", "--from", tree, "--out", published],
                   check=True, capture_output=True)
    shutil.rmtree(tree)
    return published


def write_unflushed(path, size):
    """Another program's writes, still in the page cache."""
    chunk = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(chunk)


def timed(cmd, env=None):
    """Wall time and output of one run of `cmd`."""
    began = time.monotonic()
    p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.monotonic() - began
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd[-4:])} failed: {p.stderr.decode(errors='replace')}")
    return elapsed, p.stdout.decode()


def measured(cmd, report):
    """`cmd` run under GNU time, which writes its peak RSS (KiB) to `report`:
    the program's own, where the RSS a wait for the whole process tree
    reports holds this Python's too, from before the fork's exec."""
    return ["/usr/bin/time", "-f", "%M", "-o", report, *cmd]


def flush():
    subprocess.run(["sync"], check=True)


def pinned(cores, cmd):
    return ["taskset", "-c", ",".join(map(str, cores)), *cmd]


class Bench:
    def __init__(self, work, base, ca):
        self.work = work
        self.base = base
        self.ca = ca
        self.root = os.path.join(work, "root")

    def shell(self, cores, script):
        """A peer pipeline in `sh` on `cores`, from a flushed disk, in a
        fresh folder that goes after; its wall time."""
        folder = os.path.join(self.work, "peer")
        os.makedirs(folder)
        flush()
        elapsed, _ = timed(pinned(cores, ["sh", "-c", script.format(dir=folder)]))
        shutil.rmtree(folder)
        return elapsed

    def peers(self, cores, relative):
        url = f"{self.base}{relative}"
        curl = f"curl -sS --cacert {self.ca}"
        extract = "python3 -m zipfile -e {dir}/package.zip {dir}/out"
        pipelines = {
            "curl, openssl dgst, zipfile": f"{curl} -o {{dir}}/package.zip {url} && "
                                           f"openssl dgst -sha256 {{dir}}/package.zip >/dev/null && {extract} && sync",
            "curl | tee | openssl, zipfile": f"{curl} {url} | tee {{dir}}/package.zip | openssl dgst -sha256 "
                                             f">/dev/null && {extract} && sync",
        }
        return {name: min(self.shell(cores, script) for _ in range(REPEATS)) for name, script in pipelines.items()}

    def peer_steps(self, cores, relative):
        """The first peer pipeline's steps, each timed alone."""
        url = f"{self.base}{relative}"
        steps = [
            ("curl -o", f"curl -sS --cacert {self.ca} -o {{dir}}/package.zip {url}"),
            ("openssl dgst -sha256", "openssl dgst -sha256 {dir}/package.zip >/dev/null"),
            ("python3 -m zipfile -e", "python3 -m zipfile -e {dir}/package.zip {dir}/out"),
            ("sync", "sync"),
        ]
        folder = os.path.join(self.work, "peer")
        os.makedirs(folder)
        flush()
        times = []
        for name, script in steps:
            elapsed, _ = timed(pinned(cores, ["sh", "-c", script.format(dir=folder)]))
            times.append((name, elapsed))
        shutil.rmtree(folder)
        return times

    def install(self, cores, threads, before=None):
        """One fresh install on `cores` with `threads` writers, from a
        flushed disk (then `before`, when given): wall time and peak RSS."""
        shutil.rmtree(self.root, ignore_errors=True)
        flush()
        if before:
            before()
        env = TARGET.environment({"XDG_CACHE_HOME": os.path.join(self.work, "cache"),
                                  "ULMOR_UNPACK_THREADS": str(threads)})
        report = os.path.join(self.work, "rss")
        launcher = TARGET.command(LAUNCHER, "-root", self.root, "-install-only")
        elapsed, out = timed(pinned(cores, trusted_command(measured(launcher, report))), env)
        assert out.endswith("ready\n"), out
        with open(report) as f:
            return elapsed, int(f.read().split()[-1])

    def best_install(self, cores, threads, before=None):
        runs = [self.install(cores, threads, before) for _ in range(REPEATS)]
        return min(t for t, _ in runs), max(r for _, r in runs)

    def again(self, cores):
        env = TARGET.environment({"XDG_CACHE_HOME": os.path.join(self.work, "cache")})
        launcher = pinned(cores, trusted_command(TARGET.command(LAUNCHER, "-root", self.root, "-install-only")))
        elapsed, out = timed(launcher, env)
        assert out.endswith("ready\n") and "Downloading" not in out, out
        return elapsed


def publish(folder, version, package):
    relative = f"releases/{version}/client.zip"
    os.makedirs(os.path.join(folder.directory, "releases", version), exist_ok=True)
    target = os.path.join(folder.directory, relative)
    if os.path.exists(target):
        os.remove(target)
    os.link(package, target)
    folder.sign(version, {relative: package})
    return relative


def verdict(ratio, target):
    return "ok" if ratio <= target else "MISSED"


def main():
    require_root()
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 8:
        sys.exit("needs 8 cores")
    four, eight = cores[:4], cores[:8]
    work = tempfile.mkdtemp(prefix="ulmor-bench-install-")
    server = None
    try:
        folder = CdnFolder(os.path.join(work, "cdn"))
        package = os.path.join(work, "client.zip")
        print(f"making a {PACKAGE_BYTES >> 20} MiB package of {PACKAGE_FILES} files ...", flush=True)
        write_client_package(package)
        relative = publish(folder, "1.0.0", package)
        server = cdn(folder.directory).start()
        bench = Bench(work, server.base_url, pki().ca_cert)

        print("peers on 4 cores ...", flush=True)
        peers = bench.peers(four, relative)
        best_peer = min(peers.values())
        print("the launcher on 4 cores ...", flush=True)
        fresh, fresh_rss = bench.best_install(four, 4)
        again = bench.again(four)
        curl_time = min(timed(pinned(four, trusted_command(["curl", "-sS", "-o", "/dev/null",
                                                             bench.base + "stable.json"])))[0]
                        for _ in range(REPEATS))
        busy, _ = bench.best_install(four, 4, lambda: write_unflushed(os.path.join(work, "another.bin"), GIB))
        os.remove(os.path.join(work, "another.bin"))
        print("scaling on 8 cores ...", flush=True)
        scaling = {threads: bench.best_install(eight, threads) for threads in (1, 2, 4, 8)}
        print("the publisher's package on 4 cores ...", flush=True)
        publish(folder, "1.0.0", publisher_package(work, package))
        published, _ = bench.best_install(four, 4)

        print(f"\n{PACKAGE_BYTES >> 20} MiB in {PACKAGE_FILES} files, 4 cores, best of {REPEATS}:")
        for name, seconds in peers.items():
            print(f"  peer {name:32} {seconds:7.3f}s")
        print(f"  {'launcher, 4 threads':37} {fresh:7.3f}s   ratio to the best peer {fresh / best_peer:5.2f}"
              f"  (<= 0.4 {verdict(fresh / best_peer, 0.4)})")
        print(f"  {'launcher, ulmor-publish package':37} {published:7.3f}s   ratio to the best peer "
              f"{published / best_peer:5.2f}  (<= 0.4 {verdict(published / best_peer, 0.4)})")
        print(f"  {'after 1 GiB written by another':37} {busy:7.3f}s   ratio to the quiet install "
              f"{busy / fresh:5.2f}  (<= 1.1 {verdict(busy / fresh, 1.1)})")
        print(f"  {'already installed':37} {again:7.3f}s   ratio to curl stable.json ({curl_time:.3f}s) "
              f"{again / curl_time:5.2f}  (<= 1.5 {verdict(again / curl_time, 1.5)})")
        print(f"  peak RSS, 4 threads: {fresh_rss / 1024:.1f} MiB")
        print("scaling, 8 cores:")
        for threads, (seconds, rss) in scaling.items():
            print(f"  {threads} thread{'s' if threads > 1 else ' '} {seconds:7.3f}s  speed-up "
                  f"{scaling[1][0] / seconds:4.2f}  peak RSS {rss / 1024:5.1f} MiB")
        if fresh / best_peer > 0.4:
            print("the peer's steps alone, 4 cores:")
            for name, seconds in bench.peer_steps(four, relative):
                print(f"  {name:26} {seconds:7.3f}s")

        print("\nmaking a package with one 1 GiB entry ...", flush=True)
        shutil.rmtree(bench.root, ignore_errors=True)
        big = os.path.join(work, "big.zip")
        os.remove(package)
        write_big_package(big)
        relative = publish(folder, "1.0.1", big)
        unzip = min(bench.shell(four, f"curl -sS --cacert {bench.ca} -o {{dir}}/package.zip {bench.base}{relative}"
                                      " && sha256sum {dir}/package.zip >/dev/null && "
                                      "unzip -q {dir}/package.zip -d {dir}/out && sync") for _ in range(REPEATS))
        big_time, big_rss = bench.best_install(four, 4)
        print(f"  launcher {big_time:7.3f}s  curl + sha256sum + unzip + sync {unzip:7.3f}s  ratio "
              f"{big_time / unzip:5.2f}  (<= 0.75 {verdict(big_time / unzip, 0.75)})")
        print(f"  peak RSS {big_rss / 1024:5.1f} MiB  (< 32 {'ok' if big_rss < 32 * 1024 else 'MISSED'})")
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
