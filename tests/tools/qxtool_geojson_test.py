#!/usr/bin/env python3
"""qxtool objects --geojson / --set-from, checked with Shapely as the oracle.

The fixture (geojson_fixture) writes a page with one object of every kind.
Checked: the collection follows the GeoJSON rules (valid geometries, closed
rings wound by the right-hand rule, finite coordinates, no CRS); Shapely's
lengths and areas equal the measures the objects themselves give, and the
values worked out here by hand for the fixture; an ellipse's polygon stays
within half a pixel of the true ellipse; objects -> GeoJSON -> objects ->
GeoJSON keeps every geometry within half a pixel and every text; features of
another tool come in as the nearest kinds with their name and class; what
cannot be carried is named on stderr with exit code 3.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image
from shapely.geometry import LineString, Point, Polygon, shape
from shapely.validation import explain_validity

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(args):
    p = subprocess.run(args, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def close(a, b, tol):
    return abs(a - b) <= tol


def validate(fc, label):
    """The GeoJSON rules every collection we write must keep."""
    check(fc.get("type") == "FeatureCollection", f"{label}: not a FeatureCollection")
    check("crs" not in fc, f"{label}: claims a CRS")
    for i, f in enumerate(fc["features"]):
        where = f"{label} feature {i} ({f['properties'].get('kind')})"
        check(f.get("type") == "Feature", f"{where}: not a Feature")
        g = f["geometry"]
        check(g["type"] in ("Point", "LineString", "Polygon"), f"{where}: geometry {g['type']}")
        flat = []

        def walk(c):
            if isinstance(c[0], (int, float)):
                flat.append(c)
            else:
                for x in c:
                    walk(x)

        walk(g["coordinates"])
        check(all(len(p) == 2 and all(math.isfinite(v) for v in p) for p in flat), f"{where}: coordinates")
        s = shape(g)
        check(s.is_valid, f"{where}: invalid: {explain_validity(s)}")
        if g["type"] == "Polygon":
            for ring in g["coordinates"]:
                check(len(ring) >= 4 and ring[0] == ring[-1], f"{where}: ring not closed")
            check(s.exterior.is_ccw, f"{where}: exterior ring breaks the right-hand rule")


def measures(fc, label):
    """Shapely's measures against the objects' own."""
    for i, f in enumerate(fc["features"]):
        p, g = f["properties"], f["geometry"]
        s = shape(g)
        where = f"{label} feature {i} ({p['kind']})"
        if "area" in p and g["type"] == "Polygon":
            # A polygon's vertices sit on the outline; an ellipse's edges cut
            # inside it by at most a quarter pixel.
            tol = 1e-6 * max(1.0, p["area"]) if p["kind"] != "ellipse" else 0.25 * s.length
            check(close(s.area, p["area"], tol), f"{where}: area {s.area} vs {p['area']}")
        if "length" in p:
            if g["type"] == "LineString" and not p.get("closed"):
                check(close(s.length, p["length"], 1e-6), f"{where}: length {s.length} vs {p['length']}")
            elif g["type"] == "Polygon" and p["kind"] == "polyline":
                # The object's length has no closing edge; the ring has it
                # first (reversed) or last.
                ring = g["coordinates"][0]
                edge = math.dist(ring[0], ring[1]) if p.get("reversed") else math.dist(ring[-2], ring[-1])
                check(close(s.exterior.length - edge, p["length"], 1e-6), f"{where}: ring length")


def by_object(fc):
    return {f["properties"]["object"]: f for f in fc["features"]}


def ellipse_band(f, l, t, r, b):
    """The polygon lies within half a pixel of the ellipse through the
    corner pixels' centres."""
    cx, cy, rx, ry = (l + r) / 2 + 0.5, (t + b) / 2 + 0.5, (r - l) / 2, (b - t) / 2
    n = 4000
    dense = [(cx + rx * math.cos(2 * math.pi * k / n), cy + ry * math.sin(2 * math.pi * k / n)) for k in range(n + 1)]
    ring = shape(f["geometry"]).exterior
    true = LineString(dense)
    # Both ways, point to curve (this Shapely's discrete Hausdorff distance
    # misreads closed rings).
    return max(max(ring.distance(Point(p)) for p in dense), max(true.distance(Point(p)) for p in ring.coords))


def coords(g):
    c = g["coordinates"]
    if g["type"] == "Point":
        return [c]
    if g["type"] == "Polygon":
        return c[0]
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qxtool", required=True)
    ap.add_argument("--fixture", required=True)
    a = ap.parse_args()
    q = a.qxtool
    tmp = tempfile.mkdtemp(prefix="qxgeojson")
    tif, gj = os.path.join(tmp, "f.tif"), os.path.join(tmp, "f.geojson")
    subprocess.run([a.fixture, tif], check=True)

    # Out: every object but the image one, which is named.
    code, out, err = run([q, "objects", tif, "--geojson"])
    check(code == 3, f"--geojson exit {code}, expected 3 for the image object")
    check("object 17 (image)" in err and "no GeoJSON form" in err, f"image object not reported: {err!r}")
    check(err.count("not carried") == 1, f"only the image object is reported: {err!r}")
    open(gj, "w", encoding="utf-8").write(out)
    fc = json.loads(out)
    validate(fc, "out")
    measures(fc, "out")
    o = by_object(fc)
    check(sorted(o) == [k for k in range(20) if k != 17], f"objects carried: {sorted(o)}")

    # Geometry types and the measures worked out by hand.
    kinds = {0: "LineString", 1: "LineString", 2: "Polygon", 3: "Polygon", 4: "Polygon", 5: "LineString",
             6: "Point", 7: "Point", 8: "LineString", 9: "Polygon", 10: "Polygon", 11: "LineString",
             12: "Polygon", 13: "LineString", 14: "LineString", 15: "LineString", 16: "Point",
             18: "Polygon", 19: "LineString"}
    for k, t in kinds.items():
        check(o[k]["geometry"]["type"] == t, f"object {k}: {o[k]['geometry']['type']}, expected {t}")
    check(o[0]["geometry"]["coordinates"] == [[10.5, 20.5], [110.5, 95.5]], "line at pixel centres")
    check(close(shape(o[0]["geometry"]).length, 125.0, 1e-9), "line 0 length 125")
    check(close(shape(o[1]["geometry"]).length, 280.0, 1e-9), "ruler 1 length 280")
    check(close(shape(o[2]["geometry"]).area, 1600.0, 1e-9), "box 2 area 40 x 40")
    check(close(o[3]["properties"]["area"], math.pi * 249.5 * 149.5, 1e-6), "ellipse 3 area pi rx ry")
    check(close(shape(o[3]["geometry"]).area, math.pi * 249.5 * 149.5, 0.25 * shape(o[3]["geometry"]).length),
          "ellipse 3 polygon area")
    for k, rect in ((3, (100, 100, 599, 399)), (4, (5, 5, 8, 7))):
        d = ellipse_band(o[k], *rect)
        check(d <= 0.5, f"ellipse {k} strays {d} px from the true ellipse")
    check(shape(o[3]["geometry"]).bounds == (100.5, 100.5, 599.5, 399.5), "ellipse bounds are its rectangle")
    check(close(shape(o[9]["geometry"]).area, 100.0, 1e-9), "closed 10 x 10 square polyline area 100")
    # Wound against the right-hand rule in these coordinates (y down): turned
    # round for the ring, and marked so that it comes back as drawn.
    check("reversed" not in o[9]["properties"] and o[9]["properties"]["length"] == 30.0,
          "square kept as wound, length without the closing edge")
    check(o[10]["properties"].get("reversed") is True and coords(o[10]["geometry"])[:2] == [[450.5, 300.5], [520.5, 310.5]],
          "clockwise ring reversed from its first vertex")
    resized = [(300, 420), (310, 420), (310, 427), (300 + 10 / 3, 420 + 2 * 7 / 3)]
    check(close(shape(o[12]["geometry"]).area, Polygon(resized).area, 1e-9), "resized polyline area")
    check(o[11]["properties"]["closed"] and coords(o[11]["geometry"])[0] == coords(o[11]["geometry"])[-1],
          "self-crossing closed polyline stays a closed LineString")
    check(close(o[13]["properties"]["length"], math.hypot(50, 50) + 110, 1e-9), "angle legs")
    check(o[0]["properties"]["text1"] == "café € 5" and o[0]["properties"]["text2"] == '"quoted"\nsecond line',
          "demo texts in UTF-8")
    check(o[16]["properties"]["user_data"] == "dead0022", "another block as hex")
    check(o[6]["properties"]["text"] == "Hello é€ 中", "text of a text object")

    # Round trip: objects -> GeoJSON -> objects -> GeoJSON.
    tif2 = os.path.join(tmp, "g.tif")
    code, _, err = run([q, "objects", tif, "--set-from", gj, tif2])
    check(code == 3 and "replaced on page 0 of " + tif + ": object 17 (image)" in err,
          f"--set-from over the page's image object: exit {code}: {err}")
    code, out2, err = run([q, "objects", tif2, "--geojson"])
    check(code == 0, f"second --geojson exit {code}: {err}")
    fc2 = json.loads(out2)
    validate(fc2, "round trip")
    measures(fc2, "round trip")
    o2 = by_object(fc2)
    check(len(o2) == 19, f"{len(o2)} objects came back")
    for k, f2 in zip(sorted(o), fc2["features"]):
        f1 = o[k]
        g1, g2 = f1["geometry"], f2["geometry"]
        check(g1["type"] == g2["type"], f"object {k}: geometry type changed")
        c1, c2 = coords(g1), coords(g2)
        check(len(c1) == len(c2), f"object {k}: {len(c1)} positions became {len(c2)}")
        worst = max(max(abs(p[0] - r[0]), abs(p[1] - r[1])) for p, r in zip(c1, c2)) if len(c1) == len(c2) else 99
        check(worst <= 0.5, f"object {k}: moved {worst} px")
        for key in ("kind", "name", "text1", "text2", "text", "user_data", "pen_color", "brush_color",
                    "pen_width", "pen_style", "brush_style", "closed"):
            check(f1["properties"].get(key) == f2["properties"].get(key), f"object {k}: {key} changed")
    # What GeoJSON has no words for rides in the record: the memo's formats,
    # the text's font, the ruler's unit.
    for k in (1, 5, 6, 7, 14):
        check(o[k]["properties"]["record"] == o2[k]["properties"]["record"], f"object {k}: record changed")
    # The image is kept.
    check(list(Image.open(tif).getdata()) == list(Image.open(tif2).getdata()), "the page's pixels changed")

    # What cannot be carried is named, and the rest still comes in.
    edited = json.loads(open(gj, encoding="utf-8").read())
    base = len(edited["features"])
    edited["features"][0]["properties"]["text1"] = "中文"
    edited["features"][0]["properties"]["text2"] = "x" * 300
    # Edits another tool may make: a memo's text (its formats must still fit
    # it), a box pulled out of square, a line given a third point.
    edited["features"][7]["properties"]["text"] = "a longer text «than before»"
    edited["features"][2]["geometry"]["coordinates"][0][1] = [70.5, 35.5]
    edited["features"][0]["geometry"]["coordinates"].append([200.5, 20.5])
    edited["features"].append({"type": "Feature", "properties": {},
                               "geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]]]}})
    edited["features"].append({"type": "Feature", "properties": {}, "geometry": None})
    edited["features"].append({"type": "Feature", "properties": {"name": "holed"},
                               "geometry": {"type": "Polygon", "coordinates": [
                                   [[0, 0], [50, 0], [50, 50], [0, 50], [0, 0]],
                                   [[10, 10], [20, 10], [20, 20], [10, 10]]]}})
    edited["features"].append({"type": "Feature", "properties": {"kind": "image"},
                               "geometry": {"type": "Circle", "coordinates": [1, 2]}})
    ej = os.path.join(tmp, "edited.geojson")
    json.dump(edited, open(ej, "w", encoding="utf-8"), ensure_ascii=False)
    tif3 = os.path.join(tmp, "h.tif")
    code, out, err = run([q, "objects", tif, "--set-from", ej, tif3])
    check(code == 3, f"unsupported content: exit {code}")
    for n, words in ((0, "outside Windows-1252"), (0, "cut from 300 to 255"), (base, "MultiPolygon"),
                     (base + 1, "no geometry"), (base + 2, "hole"), (base + 3, "Circle")):
        check(any(line.startswith(f"qxtool: {ej}: not carried: feature {n}") and words in line
                  for line in err.splitlines()), f"feature {n} not reported with '{words}': {err!r}")
    check(f"{base + 1} objects" in out, f"the carried features still come in: {out!r}")
    for n, words in ((2, "no longer a rectangle"), (0, "became a polyline")):
        check(any(f"feature {n}" in line and words in line for line in err.splitlines()), f"feature {n}: '{words}'")
    code, out, err = run([q, "objects", tif3, "--geojson"])
    check(code == 0, f"edited file back out: exit {code} {err}")
    h = json.loads(out)
    validate(h, "edited")
    hp = [f["properties"] for f in h["features"]]
    check(hp[7]["kind"] == "memo" and hp[7]["text"] == "a longer text «than before»", "edited memo text")
    check(hp[2]["kind"] == "polyline" and hp[2]["closed"] and hp[0]["kind"] == "polyline" and not hp[0]["closed"],
          f"edited box and line: {hp[2]['kind']} {hp[0]['kind']}")
    check(hp[0]["text1"] == "??" and hp[0]["text2"] == "x" * 255, "texts as the 8-bit record holds them")

    # Another tool's annotations: nearest kinds, name and class kept.
    foreign = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": "a1", "geometry": {"type": "Polygon", "coordinates": [
            [[100, 100], [200, 100], [200, 150], [100, 150], [100, 100]]]},
         "properties": {"objectType": "annotation", "name": "Tumour région",
                        "classification": {"name": "Tumor", "color": [200, 0, 10]}}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[10, 10], [40, 50]]},
         "properties": {"name": "cut"}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[10, 10], [40, 50], [70, 10]]},
         "properties": {}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [300.2, 200.7]},
         "properties": {"name": "nucleus \"7\"", "classification": "Stroma"}}]}
    fj = os.path.join(tmp, "foreign.geojson")
    json.dump(foreign, open(fj, "w", encoding="utf-8"))
    tif4 = os.path.join(tmp, "i.tif")
    code, _, err = run([q, "objects", tif, "--set-from", fj, tif4])
    check(code == 3 and '"objectType" is not carried' in err and 'id "a1" is not carried' in err,
          f"foreign: the unknown property is named: {code} {err!r}")
    code, out, err = run([q, "objects", tif4, "--geojson"])
    check(code == 0, f"foreign back out: exit {code} {err}")
    ff = json.loads(out)
    validate(ff, "foreign")
    measures(ff, "foreign")
    p = [f["properties"] for f in ff["features"]]
    check([x["kind"] for x in p] == ["polyline", "line", "polyline", "text"], f"foreign kinds {[x['kind'] for x in p]}")
    check(p[0]["closed"] and p[0]["text1"] == "Tumour région" and p[0]["text2"] == "Tumor" and
          p[0]["name"] == "Tumour région" and p[0]["pen_color"] == "#c8000a", f"foreign polygon: {p[0]}")
    check(close(p[0]["area"], 100 * 50, 1e-9), "foreign polygon area")
    check(not p[2]["closed"] and p[3]["text"] == 'nucleus "7"' and p[3]["text2"] == "Stroma", "foreign open / point")
    for fin, fout in zip(foreign["features"], ff["features"]):
        c1, c2 = coords(fin["geometry"]), coords(fout["geometry"])
        check(len(c1) == len(c2) and all(abs(u[0] - v[0]) <= 0.5 and abs(u[1] - v[1]) <= 0.5 for u, v in zip(c1, c2)),
              f"foreign geometry kept within half a pixel: {c1} -> {c2}")

    # Another page: its objects change, the first page's stay.
    two = os.path.join(tmp, "two.tif")
    Image.new("RGB", (64, 48), (10, 20, 30)).save(os.path.join(tmp, "p.png"))
    subprocess.run(["cp", tif, two], check=True)
    code, _, err = run([q, "insert-page", two, os.path.join(tmp, "p.png"), "1"])
    check(code == 0, f"insert-page: {code} {err}")
    two_out = os.path.join(tmp, "two_out.tif")
    code, _, err = run([q, "objects", two, "--set-from", fj, two_out, "--page", "1"])
    check(code == 3 and "replaced on page" not in err, f"--page 1: exit {code} {err}")
    _, p0, _ = run([q, "objects", two_out, "--geojson", "--page", "0"])
    _, p1, _ = run([q, "objects", two_out, "--geojson", "--page", "1"])
    check(len(json.loads(p0)["features"]) == 19 and len(json.loads(p1)["features"]) == 4,
          "set-from on page 1 leaves page 0's objects")

    # Usage and unreadable input.
    code, _, _ = run([q, "objects", tif, "--geojson", "--json"])
    check(code == 2, f"--geojson with --json: exit {code}")
    bad = os.path.join(tmp, "bad.geojson")
    open(bad, "w").write("[" * 100000)
    code, _, err = run([q, "objects", tif, "--set-from", bad, os.path.join(tmp, "never.tif")])
    check(code == 1 and "nested" in err and not os.path.exists(os.path.join(tmp, "never.tif")),
          f"deep nesting refused: {code} {err!r}")

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("GeoJSON checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
