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


def make_body(path):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(SIZE // len(block)):
            f.write(block)


def curl_rate(url):
    """Bytes per second over curl's own time for the transfer (from the start
    of the request, as the benchmark times fetch)."""
    result = run_trusted(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url])
    if result.returncode != 0:
        raise RuntimeError(f"curl failed: {result.returncode} {result.stderr}")
    size, seconds = result.stdout.split()
    if int(size) != SIZE:
        raise RuntimeError(f"curl read {size} bytes")
    return SIZE / float(seconds)


def fetch_rates(bench, url):
    """Bytes per second of each read size, from one run of the benchmark."""
    env = dict(os.environ, ULMOR_BENCH_URL=url)
    result = run_trusted([bench, "--benchmark_format=json"], env=env, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"{bench} failed: {result.stderr}")
    rates = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if "error_message" in entry:
            raise RuntimeError(entry["error_message"])
        read_size = int(entry["name"].split("/")[1])
        rates[f"launcher::fetch, {read_size >> 10} KiB reads"] = entry["bytes_per_second"]
    return rates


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
            curl, fetch = [], {}
            for _ in range(args.rounds):
                curl.append(curl_rate(url))
                for name, rate in fetch_rates(bench, url).items():
                    fetch.setdefault(name, []).append(rate)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    best_curl = max(curl)
    print(f"1 GiB from nginx on loopback, best of {args.rounds} rounds")
    print(f"  {'curl -s -o /dev/null':<32}{best_curl / 1e6:8.0f} MB/s")
    verdict = 0
    for name, rates in fetch.items():
        ratio = max(rates) / best_curl
        print(f"  {name:<32}{max(rates) / 1e6:8.0f} MB/s   {ratio:.2f} x curl")
        if ratio < TARGET_RATIO:
            verdict = 1
    print("target met" if verdict == 0 else f"below the target of {TARGET_RATIO} x curl")
    return verdict


if __name__ == "__main__":
    sys.exit(main())
