#!/usr/bin/env python3
"""The start of a launcher whose release is already installed, side by side
with curl fetching the same server's stable.json: median of 15 runs each,
interleaved, so that a busy moment of the machine falls on both. Run by
hand, as root (a network namespace for the launcher's built-in CDN port, and
the mount namespace that trusts the test CA):

    cmake --preset release && cmake --build --preset release -j 4 \\
        --target ulmor-launcher-e2e ulmor-publish ulmor-demo-client
    tests/e2e/isolated.sh python3 bench/start_bench.py [build/release [RUNS]]

Target: `ulmor-launcher -install-only -root ROOT` with the CDN's release
installed takes at most 0.7 times as long as the fastest way of curl's to
trust the test CA (each is shown: --cacert with the CA alone, --capath with
the trusted store's folder, and the system store curl finds by itself).
The whole bench runs in one mount namespace that trusts the CA, so no run
pays for setting one up. nginx, the release and the PKI live in a
temporary folder, removed after.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "release"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
os.environ.setdefault("ULMOR_BIN_DIR", os.path.join(BUILD, "bin"))
os.environ.setdefault("ULMOR_E2E_TARGET", "linux")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import pki, require_root, trusted_command  # noqa: E402
from harness.pki import SYSTEM_STORE  # noqa: E402
from release_kit import LAUNCHER, TARGET, CdnFolder, cdn, client_files  # noqa: E402

TARGET_RATIO = 0.7
# Set in the copy of this script that runs inside the trusting namespace.
INSIDE = "ULMOR_START_BENCH_INSIDE"


def timed(cmd, env):
    """Wall time of one run of `cmd`, which must succeed, and its output. The
    output goes to files, read after the clock stopped: no pipe to serve
    while it runs."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        began = time.perf_counter()
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, _ = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - began
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if p.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed ({p.returncode}): {err.read().decode(errors='replace')}")
        return elapsed, out.read().decode()


def measure(work):
    folder = CdnFolder(os.path.join(work, "cdn"))
    folder.release("1.0.0", client_files())
    root = os.path.join(work, "root")
    env = TARGET.environment({"XDG_CACHE_HOME": os.path.join(work, "cache")})
    launcher = TARGET.command(LAUNCHER, "-root", root, "-install-only")
    with cdn(folder.directory) as server:
        url = server.base_url + "stable.json"
        curl = ["curl", "-s", "-o", "/dev/null", "--fail", url]
        contenders = {
            "launcher": launcher,
            "curl --cacert CA": curl + ["--cacert", pki().ca_cert],
            "curl --capath store": curl + ["--capath", SYSTEM_STORE],
            "curl (system store)": curl,
        }
        _, out = timed(launcher, env)  # installs the release
        assert out.endswith("Ulmor 1.0.0 ready\n"), out
        for cmd in contenders.values():  # a warm page cache for everyone
            timed(cmd, env)
        times = {name: [] for name in contenders}
        for _ in range(RUNS):
            for name, cmd in contenders.items():
                elapsed, out = timed(cmd, env)
                times[name].append(elapsed)
                if name == "launcher":
                    assert out == "Ulmor 1.0.0 ready\n", out
    return times


def report(times):
    print(f"{'already-installed start':24} {'median':>9} {'min':>9} {'max':>9} {'ratio':>7}   (runs: {RUNS})")
    medians = {name: statistics.median(t) for name, t in times.items()}
    fastest_curl = min((m, name) for name, m in medians.items() if name != "launcher")
    for name, t in times.items():
        ratio = medians[name] / fastest_curl[0]
        print(f"{name:24} {medians[name] * 1e3:7.2f}ms {min(t) * 1e3:7.2f}ms {max(t) * 1e3:7.2f}ms {ratio:7.2f}")
    ratio = medians["launcher"] / fastest_curl[0]
    verdict = "ok" if ratio <= TARGET_RATIO else "MISSED"
    print(f"launcher / {fastest_curl[1]}: {ratio:.2f} (target <= {TARGET_RATIO}) {verdict}")


def main():
    if os.environ.get(INSIDE):
        work = os.environ[INSIDE]
        report(measure(work))
        return
    require_root()
    work = tempfile.mkdtemp(prefix="ulmor-bench-start-")
    try:
        os.environ["ULMOR_E2E_STATE_DIR"] = os.path.join(work, "state")
        pki()  # made out here, so the namespace's mounts name its files
        inner = trusted_command([sys.executable, os.path.abspath(__file__), BUILD, str(RUNS)])
        status = subprocess.run(inner, env=dict(os.environ, **{INSIDE: work})).returncode
        sys.exit(status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
