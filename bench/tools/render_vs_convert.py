#!/usr/bin/python3
"""Whole-process timing of `qxtool render` against what it adds to a
conversion: `qxtool convert` of the same page plus the drawing of the page's
objects alone. The goal: render <= 1.5 x (convert + drawing).

The page is 12 megapixels (4000 x 3000, uncompressed RGB) with 1,000
objects, one in ten a text; both programs write an uncompressed TIFF. Runs
are paired (convert, then render, N times) and timed by the CPU time (user +
system) of the child process, which a busy machine disturbs less than the
wall clock; wall medians are printed too. The drawing alone comes from
render_page_tool, which composes the page's frame with and without its
objects in one process. With QX_BENCH_QUICK set (CTest), the page is 400 x
300 with 100 objects and each program runs once.

  render_vs_convert.py QXTOOL RENDER_PAGE_TOOL [--runs N]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu * 1000, wall * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qxtool")
    ap.add_argument("tool")
    ap.add_argument("--runs", type=int, default=7)
    args, _ = ap.parse_known_args()  # run-bench.sh's benchmark options are not ours
    quick = bool(os.environ.get("QX_BENCH_QUICK"))
    w, h, n = (400, 300, 100) if quick else (4000, 3000, 1000)
    runs = 1 if quick else args.runs
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    with tempfile.TemporaryDirectory() as d:
        page = os.path.join(d, "page.tif")
        subprocess.run([args.tool, "make", page, str(w), str(h), str(n)], check=True, env=env)
        conv, rend = [], []
        for _ in range(runs):
            conv.append(timed([args.qxtool, "convert", page, os.path.join(d, "converted.tif")]))
            rend.append(timed([args.qxtool, "render", page, os.path.join(d, "rendered.tif")]))
        out = subprocess.run([args.tool, "draw", page, str(max(3, runs))], check=True, env=env,
                             stdout=subprocess.PIPE, text=True).stdout
        figures = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines() if line}
        draw_cpu, draw_wall = figures["draw_ms"]
        cc = statistics.median(c for c, _ in conv)
        cw = statistics.median(t for _, t in conv)
        rc = statistics.median(c for c, _ in rend)
        rw = statistics.median(t for _, t in rend)
        print(f"page {w} x {h}, {n} objects, {runs} paired runs (medians, ms)")
        print(f"{'':26} {'cpu':>9} {'wall':>9}")
        print(f"{'qxtool convert':26} {cc:9.1f} {cw:9.1f}")
        print(f"{'object drawing alone':26} {draw_cpu:9.1f} {draw_wall:9.1f}")
        print(f"{'qxtool render':26} {rc:9.1f} {rw:9.1f}")
        for name, vals in figures.items():
            if name != "draw_ms":
                print(f"{'  ' + name:26} {vals[0]:9.1f} {vals[1]:9.1f}")
        ratio_cpu = rc / (cc + draw_cpu)
        ratio_wall = rw / (cw + draw_wall)
        print(f"render / (convert + drawing): cpu {ratio_cpu:.2f}, wall {ratio_wall:.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()
