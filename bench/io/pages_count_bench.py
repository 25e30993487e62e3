#!/usr/bin/env python3
"""Whole-process timing of `qxtool pages` against libtiff's tiffinfo walking
the directories of the same 1,000-page file, run by run in pairs (the order
alternating), medians and their ratio printed. The goal: qxtool's median at
most 1.0 x tiffinfo's.

  pages_count_bench.py QXTOOL [--pages N] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_file(folder, pages):
    page = os.path.join(folder, "page.tif")
    subprocess.run(["convert", "-size", "16x12", "gradient:red-blue", "-depth", "8", page], check=True)
    out = os.path.join(folder, "pages.tif")
    subprocess.run(["tiffcp"] + [page] * pages + [out], check=True)
    return out


def timed(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qxtool")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=31)
    args, _ = ap.parse_known_args()  # run-bench.sh's benchmark options are not ours
    for tool in ("tiffcp", "tiffinfo", "convert"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 0
    with tempfile.TemporaryDirectory() as d:
        f = make_file(d, args.pages)
        ours, peer = [], []
        for i in range(args.runs):
            pair = [("ours", [args.qxtool, "pages", f]), ("peer", ["tiffinfo", f])]
            if i % 2:
                pair.reverse()
            for name, cmd in pair:
                t, r = timed(cmd)
                if r.returncode != 0:
                    print(f"{cmd} failed")
                    return 1
                if name == "ours":
                    if r.stdout.strip() != str(args.pages).encode():
                        print(f"qxtool counted {r.stdout!r}, not {args.pages}")
                        return 1
                    ours.append(t)
                else:
                    peer.append(t)
        mo, mp = statistics.median(ours), statistics.median(peer)
        print(f"qxtool pages     {args.pages} pages  median {mo * 1e3:8.2f} ms")
        print(f"tiffinfo (walk)  {args.pages} pages  median {mp * 1e3:8.2f} ms")
        print(f"ratio qxtool / tiffinfo = {mo / mp:.2f} (goal <= 1.0), {args.runs} paired runs")
        return 0 if mo <= mp else 1


if __name__ == "__main__":
    sys.exit(main())
