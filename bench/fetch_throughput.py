#!/usr/bin/env python3
"""launcher::fetch against curl: both read the same 1 GiB body from nginx on
loopback, in turns, and the best run of each is compared (target: fetch at
least 0.9 x curl's throughput). Needs root for the trust namespace, and a
build with benchmarks (the `release` preset).

    bench/fetch_throughput.py [BUILD_DIR] [--rounds N]

The 1 GiB file is made in a temporary folder and removed afterwards.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.dont_write_bytecode = True

from harness import Cdn, require_root, run_trusted, trusted_command  # noqa: E402

SIZE = 1 << 30
TARGET_RATIO = 0.9
READ_SIZES = (64 << 10, 1 << 20)


def make_body(path):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(SIZE // len(block)):
            f.write(block)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def curl_run(url):
    """(bytes per second over curl's own time for the transfer, CPU seconds)."""
    cpu = cpu_seconds()
    result = run_trusted(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url])
    cpu = cpu_seconds() - cpu
    if result.returncode != 0:
        raise RuntimeError(f"curl failed: {result.returncode} {result.stderr}")
    size, seconds = result.stdout.split()
    if int(size) != SIZE:
        raise RuntimeError(f"curl read {size} bytes")
    return SIZE / float(seconds), cpu


def fetch_run(bench, url, read_size):
    """(bytes per second from the start of the request, CPU seconds) of one
    benchmark run with reads of `read_size` bytes."""
    env = dict(os.environ, ULMOR_BENCH_URL=url)
    cpu = cpu_seconds()
    result = run_trusted([bench, f"--benchmark_filter=BM_FetchBody/{read_size}/", "--benchmark_format=json"],
                         env=env, timeout=600)
    cpu = cpu_seconds() - cpu
    if result.returncode != 0:
        raise RuntimeError(f"{bench} failed: {result.stderr}")
    (entry,) = json.loads(result.stdout)["benchmarks"]
    if "error_message" in entry:
        raise RuntimeError(entry["error_message"])
    return entry["bytes_per_second"], cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build_dir), "bin", "fetch_throughput_bench")
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: cmake --preset release && cmake --build build/release -j6")
    try:
        require_root()
    except Exception as skip:  # unittest.SkipTest
        sys.exit(f"cannot run: {skip}")

    tmp = tempfile.mkdtemp(prefix="ulmor-bench-")
    try:
        make_body(os.path.join(tmp, "body.bin"))
        with Cdn(tmp) as cdn:
            url = cdn.url("/cdn/body.bin")
            runs = {"curl -s -o /dev/null": []}
            for _ in range(args.rounds):
                runs["curl -s -o /dev/null"].append(curl_run(url))
                for size in READ_SIZES:
                    runs.setdefault(f"launcher::fetch, {size >> 10} KiB reads", []).append(fetch_run(bench, url, size))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    best = {name: (max(r for r, _ in results), min(c for _, c in results)) for name, results in runs.items()}
    curl_rate, curl_cpu = best["curl -s -o /dev/null"]
    print(f"1 GiB from nginx on loopback, best of {args.rounds} rounds (CPU: the client's user + system time)")
    verdict = 0
    for name, (rate, cpu) in best.items():
        line = f"  {name:<32}{rate / 1e6:8.0f} MB/s  {cpu:6.2f} s CPU"
        if name.startswith("launcher"):
            line += f"   {rate / curl_rate:.2f} x curl's throughput, {cpu / curl_cpu:.2f} x its CPU"
            verdict |= rate / curl_rate < TARGET_RATIO
        print(line)
    print("target met" if verdict == 0 else f"below the target of {TARGET_RATIO} x curl's throughput")
    return verdict


if __name__ == "__main__":
    sys.exit(main())
