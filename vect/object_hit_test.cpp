/*
 * Measures how far a point lies from a vector object. QXObjectDistance picks the geometry by the
 * object's kind and hands it to the box, ellipse, segment, polyline or bitmap helpers. Every
 * result is 0 on or inside the object and kQXNotHittable for an object that cannot be hit. Thick
 * outlines go through Thick, which subtracts half the pen width. Polyline vertices are first
 * mapped from their base rectangle onto x1..y2. QXObjectHitBounds gives the matching outer
 * rectangle for skipping far objects.
 */
#include "vect/object_hit_test.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/qx_round.h"
#include "bitmap/bitmap.h"

namespace {

// Returned by QXSegmentDistance when the nearest point is an end lying 45001 or more away on
// either axis.
constexpr double kFarEnd = 1000000.0;
// Returned by BitmapDistance over a pixel whose alpha is 0.
constexpr double kTransparentPixel = 1000.0;
// Returned by BoxDistance for a pen width of -2 or less.
constexpr double kUnreachable = 2147483647.0;
// X of an angle vertex not placed yet.
constexpr int32_t kUnsetVertex = -1000000;

struct TOrdered {
  double l, t, r, b;
};
// Sorts the stored corners so that l <= r and t <= b, whichever way x1/x2 and y1/y2 were stored.
TOrdered Ordered(const TQXVObjectFields& o) {
  return {double(std::min(o.x1, o.x2)), double(std::min(o.y1, o.y2)), double(std::max(o.x1, o.x2)),
          double(std::max(o.y1, o.y2))};
}

// A thick outline reaches half its width beyond the thin one.
double Thick(double d, int32_t w) {
  // A pen of width 1 or less leaves d as it is. For d = 5 and w = 4 the result is 3; for d = 1 and
  // w = 4 it is clamped to 0.
  if (w <= 1) return d;
  return std::max(0.0, d - double(w) / 2.0);
}

bool BrushFills(const TQXVObject& o, const TQXHitTestOptions& opt) {
  return o.BrushStyle != TBrushStyle::bsClear || opt.BoxInnerSelectable;
}

double BoxDistance(const TOrdered& r, double px, double py, int32_t w, bool insideCounts) {
  if (w <= -2) return kUnreachable;
  // Edges are inclusive, so a point on the border is inside.
  const bool inside = px >= r.l && px <= r.r && py >= r.t && py <= r.b;
  double d;
  if (inside) {
    if (insideCounts) return 0;
    // Inside but not counted: the distance is to the nearest edge.
    d = std::min(std::min(px - r.l, r.r - px), std::min(py - r.t, r.b - py));
  } else {
    // Outside: the distance is to the nearest box point. For the box 0..10 and the point (13, 14),
    // dx = 3, dy = 4 and d = 5.
    const double dx = std::max({r.l - px, 0.0, px - r.r});
    const double dy = std::max({r.t - py, 0.0, py - r.b});
    d = std::hypot(dx, dy);
  }
  return Thick(d, w);
}

double EllipseDistance(const TQXVObject& o, double px, double py, bool insideCounts) {
  const TOrdered r = Ordered(o);
  const double cx = (r.l + r.r) / 2, cy = (r.t + r.b) / 2;
  const double rx = (r.r - r.l) / 2, ry = (r.b - r.t) / 2;
  // A flat ellipse has no interior, so only its outline distance is used.
  if (insideCounts && rx > 0 && ry > 0) {
    const double nx = (px - cx) / rx, ny = (py - cy) / ry;
    if (nx * nx + ny * ny <= 1.0) return 0;
  }
  return Thick(QXEllipseOutlineDistance(px, py, cx, cy, rx, ry), o.PenWidth);
}

double PolylineDistance(std::span<const qx::TPoint> pts, bool closed, double px, double py) {
  if (pts.empty()) return kQXNotHittable;
  // A single vertex becomes a zero-length segment, so the result is the distance to that point.
  if (pts.size() == 1) return QXSegmentDistance(px, py, pts[0].X, pts[0].Y, pts[0].X, pts[0].Y);
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < pts.size(); ++i)
    best = std::min(best, QXSegmentDistance(px, py, pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y));
  if (closed)
    best = std::min(best, QXSegmentDistance(px, py, pts.back().X, pts.back().Y, pts[0].X, pts[0].Y));
  return best;
}

double BitmapDistance(const TQXVObject& o, double px, double py, const TQXHitTestOptions& opt) {
  const TOrdered r = Ordered(o);
  const double d = BoxDistance(r, px, py, o.PenWidth, true);
  // Only a point on or inside the rectangle looks at pixels. Without the option or without a
  // bitmap, the box distance stands.
  if (d != 0 || !opt.BitmapTransparency || !opt.Bitmap) return d;
  TQXBitmap& bmp = *opt.Bitmap;
  TQXBitmap* alpha = bmp.GetAlphaChannelOpt();
  const int iw = bmp.GetWidth(), ih = bmp.GetHeight();
  // With no usable alpha channel, or one smaller than the image, the whole rectangle counts as
  // opaque.
  if (!alpha || iw <= 0 || ih <= 0 || alpha->GetWidth() < iw || alpha->GetHeight() < ih) return d;
  // Image column and row under the point; a rectangle one pixel wide (or
  // high) shows the first column (row) only.
  auto index = [](double p, double lo, double hi, int n) {
    if (hi <= lo) return 0;
    // For lo = 0, hi = 10 and n = 100, p = 5 gives column 50. p = 10 gives 100, which is clamped
    // to 99.
    const int64_t i = qx::Round64((p - lo) * double(n) / (hi - lo));
    return int(std::clamp<int64_t>(i, 0, n - 1));
  };
  const int col = index(px, r.l, r.r, iw);
  const int row = index(py, r.t, r.b, ih);
  return bmp.GetAlpha(col, row) != 0 ? 0.0 : kTransparentPixel;
}

std::vector<qx::TPoint> SetAngleVertices(const TQXVObject& o) {
  std::vector<qx::TPoint> v;
  // Vertices whose X equals kUnsetVertex are skipped; the remaining ones keep their order.
  for (const qx::TPoint& p : o.AnglePoints)
    if (p.X != kUnsetVertex) v.push_back(p);
  return v;
}

}  // namespace

double QXSegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double len2 = vx * vx + vy * vy;
  // t is the projection of the point onto the segment, with 0 at a and 1 at b. A zero-length
  // segment uses t = 0, so its distance is to a.
  double t = len2 > 0 ? ((px - ax) * vx + (py - ay) * vy) / len2 : 0.0;
  double ex, ey;
  if (t <= 0) {
    ex = ax;
    ey = ay;
  } else if (t >= 1) {
    ex = bx;
    ey = by;
  } else {
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
  }
  // Nearest to an end: very far ends count as out of reach.
  if (std::abs(px - ex) >= 45001 || std::abs(py - ey) >= 45001) return kFarEnd;
  return std::hypot(px - ex, py - ey);
}

// Radii are made non-negative. The point is folded into the first quadrant, since the ellipse is
// symmetric.
double QXEllipseOutlineDistance(double px, double py, double cx, double cy, double rx, double ry) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  const double x = std::abs(px - cx), y = std::abs(py - cy);
  // With a zero radius the ellipse is a segment from the centre to (rx, ry) along one axis.
  if (rx == 0 || ry == 0) return QXSegmentDistance(x, y, 0, 0, rx, ry);
  // Nearest point by iterating on the curvature centre of the current
  // estimate (converges in a handful of steps for any eccentricity).
  double tx = std::sqrt(0.5), ty = std::sqrt(0.5);
  // (tx, ty) is kept a unit vector in the first quadrant, and the estimate is the point (rx*tx,
  // ry*ty). The loop runs six fixed rounds, with no tolerance test.
  for (int i = 0; i < 6; ++i) {
    const double ex = (rx * rx - ry * ry) * tx * tx * tx / rx;
    const double ey = (ry * ry - rx * rx) * ty * ty * ty / ry;
    const double qx = x - ex, qy = y - ey;
    const double q = std::hypot(qx, qy);
    // A point exactly at the curvature centre stops the loop, which avoids a division by zero.
    if (q == 0) break;
    const double rr = std::hypot(rx * tx - ex, ry * ty - ey);
    tx = std::clamp((qx * rr / q + ex) / rx, 0.0, 1.0);
    ty = std::clamp((qy * rr / q + ey) / ry, 0.0, 1.0);
    const double t = std::hypot(tx, ty);
    tx /= t;
    ty /= t;
  }
  return std::hypot(x - rx * tx, y - ry * ty);
}

bool QXPointInPolygon(double px, double py, std::span<const qx::TPoint> poly) {
  bool in = false;
  const size_t n = poly.size();
  // j trails i, so the last vertex pairs with the first. An empty span runs no round and gives
  // false.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = poly[i].X, yi = poly[i].Y, xj = poly[j].X, yj = poly[j].Y;
    // The first test ensures yi != yj, so the division is never by zero.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

void QXPolylineScale(const TQXVObject& o, double& sx, double& sy) {
  // The sides are taken in int64 so that the int32 differences cannot overflow.
  const int64_t bw = int64_t(o.PolyBaseX2) - o.PolyBaseX1;
  const int64_t bh = int64_t(o.PolyBaseY2) - o.PolyBaseY1;
  sx = bw == 0 ? 1.0 : double(int64_t(o.x2) - o.x1) / double(bw);
  sy = bh == 0 ? 1.0 : double(int64_t(o.y2) - o.y1) / double(bh);
}

std::vector<qx::TPoint> QXMappedPolyline(const TQXVObject& o) {
  double sx, sy;
  QXPolylineScale(o, sx, sy);
  std::vector<qx::TPoint> out;
  out.reserve(o.PolyPoints.size());
  // Each vertex is offset from the base origin, scaled, rounded, shifted to x1/y1 and saturated to
  // int32. For a base 0..100 and a rectangle 10..60, sx = 0.5 and X = 40 maps to 30.
  for (const qx::TPoint& p : o.PolyPoints)
    out.push_back({qx::SaturateCast<int32_t>(double(qx::Round64(double(int64_t(p.X) - o.PolyBaseX1) * sx)) + o.x1),
                   qx::SaturateCast<int32_t>(double(qx::Round64(double(int64_t(p.Y) - o.PolyBaseY1) * sy)) + o.y1)});
  return out;
}

double QXObjectDistance(const TQXVObject& o, double px, double py, const TQXHitTestOptions& opt) {
  switch (o.Kind) {
    case qxkLINE:
      return Thick(QXSegmentDistance(px, py, o.x1, o.y1, o.x2, o.y2), o.PenWidth);
    case qxkLINELABEL: {
      // A line label is hit at its line or anywhere in the box it was last drawn in, whichever is
      // nearer.
      const double line = Thick(QXSegmentDistance(px, py, o.x1, o.y1, o.x2, o.y2), o.PenWidth);
      const qx::TRect& lb = o.DrawnLabelBox;
      const TOrdered box{double(std::min(lb.Left, lb.Right)), double(std::min(lb.Top, lb.Bottom)),
                         double(std::max(lb.Left, lb.Right)), double(std::max(lb.Top, lb.Bottom))};
      return std::min(line, BoxDistance(box, px, py, 1, true));
    }
    case qxkRULER:
      // Rulers ignore the pen width.
      return QXSegmentDistance(px, py, o.x1, o.y1, o.x2, o.y2);
    case qxkBOX:
      return BoxDistance(Ordered(o), px, py, o.PenWidth, BrushFills(o, opt));
    case qxkTEXT:
    case qxkMEMO:
    case qxkEXTENDED:
      return BoxDistance(Ordered(o), px, py, o.PenWidth, true);
    case qxkBITMAP:
      return BitmapDistance(o, px, py, opt);
    case qxkELLIPSE:
      return EllipseDistance(o, px, py, BrushFills(o, opt));
    case qxkARC:
      return EllipseDistance(o, px, py, false);
    case qxkPOLYLINE: {
      const std::vector<qx::TPoint> pts = QXMappedPolyline(o);
      if (pts.empty()) return kQXNotHittable;
      // The inside counts only for a closed, filled polyline; otherwise the outline distance is
      // used.
      if (o.PolyClosed && BrushFills(o, opt) && QXPointInPolygon(px, py, pts)) return 0;
      return Thick(PolylineDistance(pts, o.PolyClosed, px, py), o.PenWidth);
    }
    case qxkANGLE: {
      const std::vector<qx::TPoint> pts = SetAngleVertices(o);
      // Angle vertices form an open path, and the pen width is not applied.
      return PolylineDistance(pts, false, px, py);
    }
    case qxkNONE:
    default:
      return kQXNotHittable;
  }
}

TQXHitBounds QXObjectHitBounds(const TQXVObject& o) {
  // The bounds are taken in int64 so that adding the pen growth cannot overflow.
  int64_t l = std::min(o.x1, o.x2), t = std::min(o.y1, o.y2);
  int64_t r = std::max(o.x1, o.x2), b = std::max(o.y1, o.y2);
  auto take = [&](const qx::TPoint& p) {
    l = std::min<int64_t>(l, p.X);
    t = std::min<int64_t>(t, p.Y);
    r = std::max<int64_t>(r, p.X);
    b = std::max<int64_t>(b, p.Y);
  };
  if (o.Kind == qxkPOLYLINE)
    for (const qx::TPoint& p : QXMappedPolyline(o)) take(p);
  if (o.Kind == qxkANGLE)
    for (const qx::TPoint& p : SetAngleVertices(o)) take(p);
  // Half the pen, rounded up.
  const int64_t grow = o.PenWidth > 1 ? (int64_t(o.PenWidth) + 1) / 2 : 0;
  // Line labels are never exact, since their box comes from drawing rather than from the record.
  return {l - grow, t - grow, r + grow, b + grow, o.Kind != qxkLINELABEL};
}
