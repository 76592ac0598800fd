#!/usr/bin/env python3
"""Signature checks of update packages: ours against `minisign -V`, on the same files in the
same run. Prints throughput (MiB/s, best of the runs), the ratio and peak memory (max RSS).

    run.py VERIFY_TOOL [--sizes 16,256] [--runs 5]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def measure(args):
    """Wall time and peak resident memory (KiB) of one run. GNU time reads the peak: its own
    small process starts the program, whereas one started from this interpreter would carry
    the interpreter's peak over its exec."""
    report = tempfile.NamedTemporaryFile(mode="r", suffix=".rss")
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{args[0]} failed: {result.stderr.decode(errors='replace')}")
    rss = int(report.read().strip().splitlines()[-1])
    report.close()
    return elapsed, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("verify_tool")
    parser.add_argument("--sizes", default="16,256")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="plovix-verify-bench-")
    try:
        key, pub = os.path.join(work, "k.sec"), os.path.join(work, "k.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"{'size':>8} {'ours MiB/s':>11} {'minisign MiB/s':>15} {'ratio':>6} "
              f"{'ours RSS KiB':>13} {'minisign RSS KiB':>17}")
        for size in (int(s) for s in args.sizes.split(",")):
            package = os.path.join(work, f"pkg-{size}")
            with open(package, "wb") as f:
                for _ in range(size):
                    f.write(os.urandom(1 << 20))
            sig = package + ".minisig"
            subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", sig,
                            "-t", "version:1.2.0 target:linux-x86_64"], check=True,
                           stdout=subprocess.DEVNULL)
            ours = [args.verify_tool, pub, sig, package]
            theirs = ["minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", package]
            measure(ours)  # warm the page cache
            best = {"ours": (float("inf"), 0), "minisign": (float("inf"), 0)}
            # Interleaved, so both see the same machine load.
            for _ in range(args.runs):
                for name, command in (("ours", ours), ("minisign", theirs)):
                    elapsed, rss = measure(command)
                    best[name] = (min(best[name][0], elapsed), max(best[name][1], rss))
            ours_rate = size / best["ours"][0]
            their_rate = size / best["minisign"][0]
            print(f"{size:>5} MiB {ours_rate:>11.0f} {their_rate:>15.0f} "
                  f"{ours_rate / their_rate:>6.2f} {best['ours'][1]:>13} {best['minisign'][1]:>17}")
            os.unlink(package)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
