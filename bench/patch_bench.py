#!/usr/bin/env python3
"""Full updates and patch updates of the same releases, side by side in one
run against nginx on loopback, for two games:
- files: 1.0.0 of 256 MiB in about 600 files (half random, half text that
  deflates), 1.1.0 with 10 files changed, 2 added, 1 removed and 1 renamed
  (about 2% of the bytes): the per-file patch;
- pack: the client files beside one pack file of 256 MiB random bytes (or
  ULMOR_BENCH_PACK_MIB), 1.1.0
  with 64 random runs of 40 KiB of it rewritten: the delta (the per-file
  patch would carry the whole pack, and is left out).
All published by ulmor-publish. Each update starts from a root holding 1.0.0
and installs 1.1.0; one CDN folder has no patch, the other the patches from
1.0.0. Shown per update: time, bytes downloaded and the launcher's peak
memory (maximum resident set, from /usr/bin/time). Run by hand, as root
(a network namespace for the launcher's built-in CDN port, and the mount
namespace that trusts the test CA):

    cmake --preset release && cmake --build --preset release -j 5 \\
        --target ulmor-launcher-e2e ulmor-publish ulmor-demo-client
    tests/e2e/isolated.sh python3 bench/patch_bench.py [build/release [RATE]]

RATE, when given, is nginx's limit_rate per response (such as 100m): the
loopback moves bytes at memory speed, where both updates spend most of their
time writing and syncing the same 256 MiB tree; a rate shows a player's link.
Targets: the patch update takes at most 0.25 times as long as the full one
(files); the delta is at most 3% of the client package, and the launcher
stays below 64 MiB while applying it (pack).
Everything is made in a temporary folder and removed after.
"""
import os
import shutil
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "release"))
os.environ.setdefault("ULMOR_BIN_DIR", os.path.join(BUILD, "bin"))
os.environ.setdefault("ULMOR_E2E_TARGET", "linux")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import require_root, run_trusted  # noqa: E402
from patch_kit import (installed_root, next_release, pack_release, pack_runs_changed, package, publish,  # noqa: E402
                       release_files)
from release_kit import LAUNCHER, TARGET, cdn, environment  # noqa: E402

TOTAL = 256 << 20
RATE = sys.argv[2] if len(sys.argv) > 2 else None
TARGET_RATIO = 0.25
TARGET_DELTA = 0.03
TARGET_PEAK_KIB = 64 << 10
# The pack's size in MiB (ULMOR_BENCH_PACK_MIB=1024 shows the memory bound
# holds for a 1 GiB file).
PACK_MIB = int(os.environ.get("ULMOR_BENCH_PACK_MIB", "256"))


def timed_update(work, name, folder, files, old_package):
    """Seconds for the launcher to install 1.1.0 over 1.0.0 from `folder`,
    the bytes it fetched below releases/ and its peak memory in KiB."""
    root = os.path.join(work, name)
    installed_root(root, "1.0.0", files, old_package)
    peak_file = os.path.join(work, name + ".peak")
    command = ["/usr/bin/time", "-o", peak_file, "-f", "%M",
               *TARGET.command(LAUNCHER, "-root", TARGET.path(root), "-install-only")]
    server = cdn(folder, f"limit_rate {RATE};" if RATE else "").start()
    try:
        began = time.monotonic()
        run = run_trusted(command, env=environment(), timeout=600)
        elapsed = time.monotonic() - began
        log = server.wait_for_log(lambda e: "/releases/1.1.0/" in e["uri"])
    finally:
        server.stop()
    if run.returncode != 0 or not os.path.isdir(os.path.join(root, "1.1.0")):
        sys.exit(f"the {name} update failed: {run}")
    shutil.rmtree(root)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return elapsed, sum(e["bytes"] for e in log if "/releases/" in e["uri"]), peak


def timed(action):
    began = time.monotonic()
    action()
    return time.monotonic() - began


def compare(work, game, old_files, new_files):
    """Publishes both releases twice (with and without patches) and times a
    full and a patch update; prints one block of figures."""
    old_package = package(work, "1.0.0", old_files)
    packing = timed(lambda: package(work, "1.1.0", new_files))
    new_package = os.path.join(work, "client-1.1.0.zip")
    plain, patched = os.path.join(work, game + "-plain"), os.path.join(work, game + "-patched")
    for folder in (plain, patched):
        publish(folder, "1.0.0", old_package)
    plain_publish = timed(lambda: publish(plain, "1.1.0", new_package))
    patched_publish = timed(lambda: publish(patched, "1.1.0", new_package, "--patch-from", "1.0.0"))
    # One untimed round first, so both timed ones find the files cached alike.
    timed_update(work, "warm", plain, old_files, old_package)
    full = timed_update(work, "full", plain, old_files, old_package)
    patch = timed_update(work, "patch", patched, old_files, old_package)
    listed = sorted(os.listdir(os.path.join(patched, "releases", "1.1.0")))
    patch_size = sum(os.path.getsize(os.path.join(patched, "releases", "1.1.0", name))
                     for name in listed if name.startswith(("delta-", "patch-")))
    package_size = os.path.getsize(new_package)
    print(f"\n{game}: client package {package_size / 1048576:.1f} MiB, {len(new_files)} files, "
          f"{'limit_rate ' + RATE if RATE else 'no rate limit'}; published {', '.join(listed)}")
    print(f"  package {packing:.2f}s, publish {plain_publish:.2f}s, publish --patch-from {patched_publish:.2f}s "
          f"({patched_publish / packing:.2f}x the package)")
    print(f"  {'update':8} {'time':>9} {'downloaded':>14} {'peak memory':>12}")
    for label, (seconds, fetched, peak) in (("full", full), ("patch", patch)):
        print(f"  {label:8} {seconds:8.3f}s {fetched:>14} {peak / 1024:>9.1f} MiB")
    shutil.rmtree(plain)
    shutil.rmtree(patched)
    for path in (old_package, new_package):
        os.remove(path)
    return full, patch, patch_size / package_size


def main():
    require_root()
    work = tempfile.mkdtemp(prefix="ulmor-bench-patch-")
    try:
        print("making and publishing the releases ...", flush=True)
        old_files = release_files(TOTAL)
        full, patch, _ = compare(work, "files", old_files, next_release(old_files))
        ratio = patch[0] / full[0]
        print(f"  ratio {ratio:.3f} (target <= {TARGET_RATIO}) {'ok' if ratio <= TARGET_RATIO else 'MISSED'}; "
              f"bytes {patch[1] / full[1]:.3f}")
        old_files = pack_release(size=PACK_MIB << 20)
        full, patch, share = compare(work, "pack", old_files, pack_runs_changed(old_files))
        ok = share <= TARGET_DELTA and patch[2] <= TARGET_PEAK_KIB
        print(f"  ratio {patch[0] / full[0]:.3f}; delta {share:.4f} of the package (target <= {TARGET_DELTA}), "
              f"peak {patch[2] / 1024:.1f} MiB (target <= 64) {'ok' if ok else 'MISSED'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
