#!/usr/bin/python3
"""Whole-process timing of `qxtool convert` against `tiffcp` on the same
deflate page: a 12-megapixel photo-like RGB image stored with deflate, in
strips and in 256 x 256 tiles, rewritten by each program with deflate.

Runs are paired (ours, then tiffcp, on the same input, N times) and timed
by the CPU time (user + system) of the child process, which a busy machine
disturbs less than the wall clock. Prints the medians and ours / tiffcp.

  bench/io/convert_vs_tiffcp.py build/release/tools/qxtool [runs]
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image


def photo(w, h):
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:h, 0:w]
    base = x * 200 // w + y * 55 // h
    tex = ((x // 40 + y // 30) % 3) * 12
    out = np.empty((h, w, 3), np.uint8)
    for c in range(3):
        out[..., c] = np.clip(base + tex + c * 9 + rng.integers(-2, 3, (h, w)), 0, 255)
    return out


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def main():
    qxtool = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    quick = os.environ.get("QX_BENCH_QUICK")
    w, h = (400, 300) if quick else (4000, 3000)
    px = Image.fromarray(photo(w, h), "RGB")
    with tempfile.TemporaryDirectory() as d:
        inputs = {
            "strips": os.path.join(d, "strips.tif"),
            "tiles256": os.path.join(d, "tiles.tif"),
        }
        px.save(inputs["strips"], compression="tiff_adobe_deflate")
        px.save(inputs["tiles256"], compression="tiff_adobe_deflate", tile=(256, 256))
        print(f"{'input':10} {'ours cpu ms':>12} {'tiffcp cpu ms':>14} {'ratio':>7} {'ours wall':>10} {'tiffcp wall':>12}")
        for name, src in inputs.items():
            ours, peer = [], []
            for i in range(runs):
                ours.append(timed([qxtool, "convert", src, os.path.join(d, "ours.tif"), "--compression", "deflate"]))
                peer.append(timed(["tiffcp", "-c", "zip", src, os.path.join(d, "peer.tif")]))
            oc = statistics.median(c for c, _ in ours) * 1000
            pc = statistics.median(c for c, _ in peer) * 1000
            ow = statistics.median(t for _, t in ours) * 1000
            pw = statistics.median(t for _, t in peer) * 1000
            print(f"{name:10} {oc:12.1f} {pc:14.1f} {oc / pc:7.2f} {ow:10.1f} {pw:12.1f}")


if __name__ == "__main__":
    main()
