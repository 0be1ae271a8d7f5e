#!/usr/bin/env python3
"""A full update and a patch update of the same release, side by side in one
run against nginx on loopback: 1.0.0 of 256 MiB in about 600 files (half
random, half text that deflates), 1.1.0 with 10 files changed, 2 added, 1
removed and 1 renamed (about 2% of the bytes), both published by ulmor-publish.
Each update starts from a root holding 1.0.0 and installs 1.1.0; one CDN
folder has no patch, the other has the patch from 1.0.0. Run by hand, as root
(a network namespace for the launcher's built-in CDN port, and the mount
namespace that trusts the test CA):

    cmake --preset release && cmake --build --preset release -j 5 \\
        --target ulmor-launcher-e2e ulmor-publish ulmor-demo-client
    tests/e2e/isolated.sh python3 bench/patch_bench.py [build/release [RATE]]

RATE, when given, is nginx's limit_rate per response (such as 100m): the
loopback moves bytes at memory speed, where both updates spend most of their
time writing and syncing the same 256 MiB tree; a rate shows a player's link.
Target: the patch update takes at most 0.25 times as long as the full one.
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

from harness import require_root  # noqa: E402
from patch_kit import installed_root, next_release, package, publish, release_files  # noqa: E402
from release_kit import cdn, launch  # noqa: E402

TOTAL = 256 << 20
RATE = sys.argv[2] if len(sys.argv) > 2 else None
TARGET_RATIO = 0.25


def timed_update(work, name, folder, files, old_package):
    """Seconds for the launcher to install 1.1.0 over 1.0.0 from `folder`,
    and the bytes it fetched below releases/."""
    root = os.path.join(work, name)
    installed_root(root, "1.0.0", files, old_package)
    server = cdn(folder, f"limit_rate {RATE};" if RATE else "").start()
    try:
        began = time.monotonic()
        run = launch(root, timeout=600)
        elapsed = time.monotonic() - began
        log = server.wait_for_log(lambda e: "/releases/1.1.0/" in e["uri"])
    finally:
        server.stop()
    if run.status != 0 or not os.path.isdir(os.path.join(root, "1.1.0")):
        sys.exit(f"the {name} update failed: {run}")
    shutil.rmtree(root)
    return elapsed, sum(e["bytes"] for e in log if "/releases/" in e["uri"])


def main():
    require_root()
    work = tempfile.mkdtemp(prefix="ulmor-bench-patch-")
    try:
        print("making and publishing 1.0.0 and 1.1.0 ...", flush=True)
        old_files = release_files(TOTAL)
        new_files = next_release(old_files)
        old_package = package(work, "1.0.0", old_files)
        new_package = package(work, "1.1.0", new_files)
        plain, patched = os.path.join(work, "cdn-plain"), os.path.join(work, "cdn-patched")
        for folder in (plain, patched):
            publish(folder, "1.0.0", old_package)
        publish(plain, "1.1.0", new_package)
        publish(patched, "1.1.0", new_package, "--patch-from", "1.0.0")
        # One untimed round first, so both timed ones find the files cached alike.
        timed_update(work, "warm", plain, old_files, old_package)
        full, full_bytes = timed_update(work, "full", plain, old_files, old_package)
        patch, patch_bytes = timed_update(work, "patch", patched, old_files, old_package)
        ratio = patch / full
        print(f"client package {os.path.getsize(new_package) / 1048576:.1f} MiB, "
              f"{len(new_files)} files, {'limit_rate ' + RATE if RATE else 'no rate limit'}")
        print(f"{'update':8} {'time':>9} {'downloaded':>14}")
        print(f"{'full':8} {full:8.3f}s {full_bytes:>14}")
        print(f"{'patch':8} {patch:8.3f}s {patch_bytes:>14}")
        print(f"ratio {ratio:.3f} (target <= {TARGET_RATIO}) {'ok' if ratio <= TARGET_RATIO else 'MISSED'}; "
              f"bytes {patch_bytes / full_bytes:.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
