#!/usr/bin/python3
"""Whole-process timing of a DXF import: `qxtool import-dxf` against ezdxf
reading the same drawing, paired run by run; prints the medians and the ratio.

  bench/vect/dxf_vs_ezdxf.py --qxtool build/release/tools/qxtool [--entities 100000] [--runs 7]

The drawing holds lines, circles and arcs in equal shares, as the import
benchmark's does. qxtool does more than ezdxf here: besides reading the
drawing it places every entity and writes the objects into a copy of a small
TIFF (200 x 150, so that the image costs next to nothing). ezdxf's side is
`python3 -c "ezdxf.readfile(...)"`; its in-process readfile time, without the
interpreter's start, is printed too.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def drawing(path, n):
    out = ["0\nSECTION\n2\nHEADER\n9\n$EXTMIN\n10\n0.0\n20\n0.0\n30\n0.0\n9\n$EXTMAX\n10\n4000.0\n20\n3000.0\n"
           "30\n0.0\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"]
    for i in range(n):
        x, y = (i * 37) % 4000 + 0.125, (i * 91) % 3000 + 0.5
        r = 5 + i % 50 * 0.5
        if i % 3 == 0:
            out.append(f"0\nLINE\n8\n0\n10\n{x:.6f}\n20\n{y:.6f}\n30\n0.0\n11\n{x + 25.5:.6f}\n21\n{y + 12.25:.6f}\n31\n0.0\n")
        elif i % 3 == 1:
            out.append(f"0\nCIRCLE\n8\n0\n10\n{x:.6f}\n20\n{y:.6f}\n30\n0.0\n40\n{r:.6f}\n")
        else:
            out.append(f"0\nARC\n8\n0\n10\n{x:.6f}\n20\n{y:.6f}\n30\n0.0\n40\n{r:.6f}\n50\n{i % 360:.6f}\n"
                       f"51\n{(i * 7) % 360:.6f}\n")
    out.append("0\nENDSEC\n0\nEOF\n")
    with open(path, "w") as f:
        f.write("".join(out))


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qxtool", required=True)
    ap.add_argument("--entities", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    from PIL import Image
    import ezdxf

    with tempfile.TemporaryDirectory(prefix="qx_dxf_bench_") as tmp:
        dxf, tif, out = (os.path.join(tmp, n) for n in ("drawing.dxf", "image.tif", "out.tif"))
        drawing(dxf, a.entities)
        Image.new("RGB", (200, 150), (40, 90, 160)).save(tif)
        ours, theirs = [], []
        for _ in range(a.runs):
            ours.append(timed([a.qxtool, "import-dxf", tif, dxf, out]))
            theirs.append(timed([sys.executable, "-c", "import sys, ezdxf; ezdxf.readfile(sys.argv[1])", dxf]))
        t = time.perf_counter()
        doc = ezdxf.readfile(dxf)
        inproc = time.perf_counter() - t
        assert len(doc.modelspace()) == a.entities
    mo, mt = statistics.median(ours), statistics.median(theirs)
    print(f"{a.entities} entities, {a.runs} paired runs, {os.cpu_count()} CPUs")
    print(f"qxtool import-dxf (whole process): median {mo * 1000:.1f} ms  runs {[round(x * 1000) for x in ours]}")
    print(f"ezdxf readfile (whole process):    median {mt * 1000:.1f} ms  runs {[round(x * 1000) for x in theirs]}")
    print(f"ezdxf readfile in process:         {inproc * 1000:.1f} ms")
    print(f"ratio ezdxf / qxtool: {mt / mo:.1f}")


if __name__ == "__main__":
    main()
