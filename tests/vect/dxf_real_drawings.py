#!/usr/bin/env python3
"""Real DXF drawings, read by the product's reader and by ezdxf.

The drawings come from Debian packages fetched now (apt-get download, then
dpkg -x into a temporary folder; nothing is kept):
  librecad-data          the parts library, templates and patterns
  openscad-testing-data  the test drawings
A package that cannot be downloaded (offline) is skipped, and the test is
skipped when none can; a package that downloads but holds no drawing fails.

Every drawing goes through the product's reader and placement (dxf_dump) and
through the vector layer's import (dxf_import_all), sanitizer builds in `make
test`: each must give an answer, none may crash, and the layer must add one
object per entity the reader gives.
Each answer is then compared with ezdxf's reading of the same file:
  - a drawing we read: the same header extents ($EXTMIN/$EXTMAX, x and y),
    and the same LINE, CIRCLE and ARC entities of the ENTITIES section
    (model space and the active paper space) with exactly the same values,
    entities lacking a group code they need counted alike;
  - a drawing we refuse: ezdxf's strict reader must refuse it too.
When the header extents are unusable, the entities' own bounds place the
drawing: every placed coordinate must then lie on the 1001 x 1001 image.
ezdxf reads all 1,368 drawings in about 20 s on the 2-core machine, so all are
compared.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

PACKAGES = {
    "librecad-data": "usr/share/librecad",
    "openscad-testing-data": "usr/share/openscad",
}
SKIP = 77


def fetch(tmp):
    """Returns {package: [drawing paths]} for the packages that downloaded."""
    got = {}
    for pkg, root in PACKAGES.items():
        d = os.path.join(tmp, pkg)
        os.makedirs(d)
        r = subprocess.run(["apt-get", "download", pkg], cwd=d, capture_output=True, text=True)
        debs = glob.glob(os.path.join(d, "*.deb"))
        if r.returncode != 0 or not debs:
            print(f"note: {pkg} could not be downloaded, its drawings are skipped: {r.stderr.strip()[:200]}")
            continue
        x = os.path.join(d, "x")
        subprocess.run(["dpkg", "-x", debs[0], x], check=True)
        files = []
        for dirpath, _, names in os.walk(os.path.join(x, root)):
            files += [os.path.join(dirpath, n) for n in names if n.lower().endswith(".dxf")]
        got[pkg] = sorted(files)
    return got


def ezdxf_reading(path):
    """(strict_ok, entities, incomplete, extmin, extmax) as ezdxf reads the file,
    falling back to its recovering reader when the strict one refuses."""
    import ezdxf
    from ezdxf import recover

    strict = True
    try:
        doc = ezdxf.readfile(path)
    except Exception:
        strict = False
        try:
            doc, _ = recover.readfile(path)
        except Exception:
            return False, None, None, None, None
    need = {"LINE": ("start", "end"), "CIRCLE": ("center", "radius"),
            "ARC": ("center", "radius", "start_angle", "end_angle")}
    entities, incomplete = [], 0
    layouts = [doc.modelspace(), doc.layouts.active_layout()]
    for layout in layouts:
        for e in layout:
            t = e.dxftype()
            if t not in need:
                continue
            if not all(e.dxf.hasattr(a) for a in need[t]):
                incomplete += 1
                continue
            if t == "LINE":
                s, n = e.dxf.start, e.dxf.end
                entities.append((t, s.x, s.y, n.x, n.y, 0.0, 0.0, 0.0))
            else:
                c = e.dxf.center
                sa = e.dxf.start_angle if t == "ARC" else 0.0
                ea = e.dxf.end_angle if t == "ARC" else 0.0
                entities.append((t, c.x, c.y, 0.0, 0.0, float(e.dxf.radius), float(sa), float(ea)))

    def point(name):
        v = doc.header.get(name)
        return None if v is None else [float(v[0]), float(v[1])]

    return strict, entities, incomplete, point("$EXTMIN"), point("$EXTMAX")


def compare(ours):
    """A list of differences between our reading of one file and ezdxf's."""
    path = ours["file"]
    strict, ez, ez_incomplete, extmin, extmax = ezdxf_reading(path)
    if not ours["ok"]:
        return [] if not strict else [f"we refuse it ({ours['reason']}) but ezdxf reads it"]
    if ez is None:
        return ["we read it but ezdxf cannot, even recovering"]
    diffs = []
    if ours["extmin"] != extmin:
        diffs.append(f"$EXTMIN: ours {ours['extmin']}, ezdxf {extmin}")
    if ours["extmax"] != extmax:
        diffs.append(f"$EXTMAX: ours {ours['extmax']}, ezdxf {extmax}")
    mine = sorted(tuple(e[:8]) for e in ours["entities"])
    theirs = sorted(ez)
    if mine != theirs:
        only_ours = [e for e in mine if e not in theirs][:3]
        only_theirs = [e for e in theirs if e not in mine][:3]
        diffs.append(f"entities: ours {len(mine)}, ezdxf {len(theirs)}; only ours {only_ours}, "
                     f"only ezdxf {only_theirs}")
    if ours["incomplete"] != ez_incomplete:
        diffs.append(f"incomplete entities: ours {ours['incomplete']}, ezdxf {ez_incomplete}")
    if ours["from_entities"]:
        placed = [v for e in ours["entities"] for v in e[8:]]
        if any(v < 0 or v > 1000 for v in placed):
            diffs.append("placed by its own bounds, yet a coordinate falls off the image")
    return diffs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    args = ap.parse_args()
    try:
        import logging
        import ezdxf  # noqa: F401
        logging.getLogger("ezdxf").setLevel(logging.CRITICAL)
    except ImportError:
        print("FAIL: python3-ezdxf is not installed (scripts/deps.txt lists it)")
        return 1
    with tempfile.TemporaryDirectory(prefix="qx_dxf_real_") as tmp:
        got = fetch(tmp)
        if not got:
            print("SKIP: no package could be downloaded")
            return SKIP
        failures = []
        for pkg, files in got.items():
            if not files:
                failures.append(f"{pkg} downloaded but holds no DXF drawing")
        files = [f for fs in got.values() for f in fs]
        r = subprocess.run([args.dump, "-"], input="\n".join(files) + "\n", capture_output=True, text=True)
        answers = [json.loads(line) for line in r.stdout.splitlines()]
        if r.returncode != 0 or len(answers) != len(files):
            stuck = files[len(answers)] if len(answers) < len(files) else "?"
            print(f"FAIL: the reader stopped (exit {r.returncode}) at {stuck}\n{r.stderr[-3000:]}")
            return 1
        # The layer's import of every drawing: no crash, and as many objects
        # as the reader gave entities.
        r = subprocess.run([args.importer], input="\n".join(files) + "\n", capture_output=True, text=True)
        imported = r.stdout.splitlines()
        if r.returncode != 0 or len(imported) != len(files):
            stuck = files[len(imported)] if len(imported) < len(files) else "?"
            print(f"FAIL: the import stopped (exit {r.returncode}) at {stuck}\n{r.stderr[-3000:]}")
            return 1
        for a, line in zip(answers, imported):
            want = f"ok {len(a['entities'])}" if a["ok"] else "refused"
            if line != want:
                failures.append(f"{a['file'][len(tmp) + 1:]}: the layer's import gives \"{line}\", the reader \"{want}\"")
        entities = refused = 0
        for a in answers:
            entities += len(a.get("entities", []))
            refused += not a["ok"]
            for d in compare(a):
                failures.append(f"{a['file'][len(tmp) + 1:]}: {d}")
        print(f"{len(files)} drawings ({', '.join(f'{p}: {len(f)}' for p, f in got.items())}), "
              f"{entities} entities read, {refused} refused by both readers")
        if failures:
            print("FAIL:\n  " + "\n  ".join(failures[:50]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
