#!/usr/bin/env python3
"""Runs url_bench and the Node.js benchmark on the same inputs and prints the ratio.
Usage: compare.py URL_BENCH NODE_BENCH_JS URLTESTDATA_JSON ADDRESSES_TXT"""
import json
import subprocess
import sys


def run(command):
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return {row["set"]: row for row in map(json.loads, out.splitlines())}


def main():
    bench, node_js, data, addresses = sys.argv[1:5]
    # Alternate the two a few times and keep each one's best: other load on the machine
    # then slows both alike instead of one of them.
    ours, node = {}, {}
    for _ in range(3):
        for best, command in ((ours, [bench, data, addresses]),
                              (node, ["node", node_js, data, addresses])):
            for name, row in run(command).items():
                if name not in best or row["ns"] < best[name]["ns"]:
                    best[name] = row
    version = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"{'set':45} {'inputs':>6} {'ours ns':>9} {'node ns':>9} {'ours/node':>9}   (node {version})")
    for name, row in ours.items():
        other = node[name]
        print(f"{name:45} {row['count']:6d} {row['ns']:9.1f} {other['ns']:9.1f} "
              f"{row['ns'] / other['ns']:9.2f}")


if __name__ == "__main__":
    main()
