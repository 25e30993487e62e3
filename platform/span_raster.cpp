#include "platform/span_raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx {

namespace {

constexpr int kSub = 8;            // subpixel bits of the cell coordinates
constexpr int64_t kOne = 1 << kSub;

inline uint32_t Div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// Writes n pixels from p in colour c at coverage a (1 .. 255, 255 = full);
// one loop per layout and no call per pixel.
void BlendRun(const TQXRasterTarget& t, uint8_t* p, int64_t n, TQXRasterColor c, uint32_t cov) {
  const uint32_t a = cov >= 255 ? c.A : Div255(cov * c.A);
  if (a == 0 || n <= 0) return;
  if (t.BytesPerPixel == 3) {
    if (a == 255) {
      for (int64_t i = 0; i < n; ++i, p += 3) {
        p[0] = c.B;
        p[1] = c.G;
        p[2] = c.R;
      }
      return;
    }
    const uint32_t ia = 255 - a, sb = c.B * a, sg = c.G * a, sr = c.R * a;
    for (int64_t i = 0; i < n; ++i, p += 3) {
      p[0] = uint8_t(Div255(sb + p[0] * ia));
      p[1] = uint8_t(Div255(sg + p[1] * ia));
      p[2] = uint8_t(Div255(sr + p[2] * ia));
    }
    return;
  }
  uint32_t* q = reinterpret_cast<uint32_t*>(p);
  if (a == 255) {
    std::fill(q, q + n, 0xFF000000u | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B);
    return;
  }
  const uint32_t ia = 255 - a, sb = c.B * a, sg = c.G * a, sr = c.R * a;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t d = q[i];
    const uint32_t da = d >> 24;
    if (!t.StraightAlpha || da == 255) {
      q[i] = 0xFF000000u | (Div255(sr + ((d >> 16) & 0xFF) * ia) << 16) | (Div255(sg + ((d >> 8) & 0xFF) * ia) << 8) |
             Div255(sb + (d & 0xFF) * ia);
      continue;
    }
    // Straight alpha under a partly covered source: blend the weights, then
    // divide them back out.
    const uint32_t wd = da * ia;               // destination weight, scaled by 255
    const uint32_t oa = a * 255 + wd;          // result alpha, scaled by 255
    if (oa == 0) continue;
    auto ch = [&](uint32_t sv, uint32_t dv) { return (sv * a * 255 + dv * wd + oa / 2) / oa; };
    const uint32_t r = ch(c.R, (d >> 16) & 0xFF), g = ch(c.G, (d >> 8) & 0xFF), b = ch(c.B, d & 0xFF);
    q[i] = (Div255(oa) << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
  }
}

// One pixel at coverage cov (1 .. 255), for the sweep's edge cells.
inline void BlendPixel(const TQXRasterTarget& t, uint8_t* p, TQXRasterColor c, uint32_t cov) {
  const uint32_t a = cov >= 255 ? c.A : Div255(cov * c.A);
  if (a == 0) return;
  if (t.BytesPerPixel == 4 && !t.StraightAlpha) {
    uint32_t* q = reinterpret_cast<uint32_t*>(p);
    const uint32_t d = *q, ia = 255 - a;
    *q = 0xFF000000u | (Div255(c.R * a + ((d >> 16) & 0xFF) * ia) << 16) |
         (Div255(c.G * a + ((d >> 8) & 0xFF) * ia) << 8) | Div255(c.B * a + (d & 0xFF) * ia);
    return;
  }
  BlendRun(t, p, 1, c, cov);
}

// Opaque runs, the bulk of what aliased figures write, without the blend's
// set-up; anything else blends.
inline void WriteRun(const TQXRasterTarget& t, uint8_t* p, int64_t n, TQXRasterColor c, uint32_t solid) {
  if (c.A != 255) {
    BlendRun(t, p, n, c, 255);
    return;
  }
  if (t.BytesPerPixel == 4) {
    uint32_t* q = reinterpret_cast<uint32_t*>(p);
    for (int64_t i = 0; i < n; ++i) q[i] = solid;
    return;
  }
  for (int64_t i = 0; i < n; ++i, p += 3) {
    p[0] = c.B;
    p[1] = c.G;
    p[2] = c.R;
  }
}

inline uint32_t SolidWord(TQXRasterColor c) {
  return 0xFF000000u | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}

// floor for values well inside the 64-bit range, without a library call.
inline int64_t FloorInt(double v) {
  const int64_t i = int64_t(v);
  return i - (double(i) > v ? 1 : 0);
}

inline uint8_t* PixelAt(const TQXRasterTarget& t, int64_t x, int64_t y) {
  return t.Bits + y * t.Stride + x * t.BytesPerPixel;
}

bool Finite(const TQXPointF& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Segments for a full turn of a circle of radius r so that no chord strays
// more than 1/32 pixel from it: thin antialiased strokes show a difference
// of a tenth of a pixel as a tenth less ink.
// A chord over angle a strays r (1 - cos(a / 2)) from the circle; the step
// below is at most 2 acos(1 - x) for x = tolerance / r (that is sqrt(2x)
// times a factor of at least 1), so it keeps within the tolerance without
// an inverse cosine per figure.
int TurnSegments(double r, double tolerance = 1.0 / 32) {
  if (!(r > tolerance)) return 8;
  const double step = 2 * std::sqrt(2 * tolerance / r);
  return int(std::clamp(std::ceil(2 * std::numbers::pi / std::max(step, 1e-6)), 8.0, 4096.0));
}

}  // namespace

void TQXSpanRaster::Clear() {
  fPts.clear();
  fEnds.clear();
  fHair.clear();
}

void TQXSpanRaster::AddPolygon(const TQXPointF* pts, size_t n) {
  if (n < 2) return;
  fPts.insert(fPts.end(), pts, pts + n);
  fEnds.push_back(uint32_t(fPts.size()));
}

void TQXSpanRaster::AddPositive(const TQXPointF* pts, size_t n) {
  double area = 0;
  for (size_t i = 0, j = n - 1; i < n; j = i++) area += (pts[j].X - pts[i].X) * (pts[j].Y + pts[i].Y);
  if (area >= 0) {
    AddPolygon(pts, n);
  } else {
    for (size_t i = n; i-- > 0;) fPts.push_back(pts[i]);
    fEnds.push_back(uint32_t(fPts.size()));
  }
}

void TQXSpanRaster::AddRect(double x1, double y1, double x2, double y2) {
  const TQXPointF q[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  AddPositive(q, 4);
}

void TQXSpanRaster::AddEllipse(double cx, double cy, double rx, double ry) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (!(rx > 0 && ry > 0)) return;
  // A filled area loses no more than a tenth of a pixel along its edge,
  // which its size makes small beside the whole.
  const int n = TurnSegments(std::min(std::max(rx, ry), 1e7), 0.1);
  const double cs = std::cos(2 * std::numbers::pi / n), sn = std::sin(2 * std::numbers::pi / n);
  double c = 1, s = 0;
  const size_t first = fPts.size();
  for (int i = 0; i < n; ++i) {
    fPts.push_back({cx + rx * c, cy + ry * s});
    const double nc = c * cs - s * sn;
    s = s * cs + c * sn;
    c = nc;
  }
  if (fPts.size() > first) fEnds.push_back(uint32_t(fPts.size()));
}

void TQXSpanRaster::AddCircle(double cx, double cy, double r) {
  // Dots and turned-back joins are as thin as the strokes they sit on:
  // flattened as finely as those.
  if (!(r > 0)) return;
  const int n = TurnSegments(std::min(r, 1e7));
  const double cs = std::cos(2 * std::numbers::pi / n), sn = std::sin(2 * std::numbers::pi / n);
  double c = 1, s = 0;
  for (int i = 0; i < n; ++i) {
    fPts.push_back({cx + r * c, cy + r * s});
    const double nc = c * cs - s * sn;
    s = s * cs + c * sn;
    c = nc;
  }
  fEnds.push_back(uint32_t(fPts.size()));
}

// Appends the points of the circle about (cx, cy) of radius r from the unit
// vector u to the unit vector v, the short way round, u's end left out. The
// turn is halved until a chord strays no more than 1/32 pixel, each halving
// taking the half angle's cosine from the whole one's: no trigonometry per
// join or cap, which a polyline has many of.
void TQXSpanRaster::AppendArc(double cx, double cy, double r, double ux, double uy, double vx, double vy) {
  double c = std::clamp(ux * vx + uy * vy, -1.0, 1.0);  // cosine of one step
  const double turn = ux * vy - uy * vx;               // > 0: towards +y
  const double limit = 1 - (1.0 / 32) / r;             // the least cosine of half a step
  double half = std::sqrt((1 + c) / 2);
  int k = 1;
  while (half < limit && k < 1024) {
    c = half;
    half = std::sqrt((1 + c) / 2);
    k *= 2;
  }
  const double sn = (turn < 0 ? -1 : 1) * std::sqrt(std::max(0.0, 1 - c * c));
  double x = ux, y = uy;
  for (int i = 1; i < k; ++i) {
    const double nx = x * c - y * sn;
    y = y * c + x * sn;
    x = nx;
    fPts.push_back({cx + r * x, cy + r * y});
  }
  fPts.push_back({cx + r * vx, cy + r * vy});
}

// The sector about (cx, cy) of radius r from unit u to unit v the short way
// round, or (half) the half disc from u round through w to -u.
void TQXSpanRaster::AddSector(double cx, double cy, double r, double ux, double uy, double vx, double vy, bool half,
                              double wx, double wy) {
  if (!(r > 0)) return;
  const size_t first = fPts.size();
  fPts.push_back({cx, cy});
  fPts.push_back({cx + r * ux, cy + r * uy});
  if (half) {
    AppendArc(cx, cy, r, ux, uy, wx, wy);
    AppendArc(cx, cy, r, wx, wy, -ux, -uy);
  } else {
    AppendArc(cx, cy, r, ux, uy, vx, vy);
  }
  // Wound as every other piece: the same orientation as AddPositive gives.
  const size_t n = fPts.size() - first;
  double area = 0;
  for (size_t a = first, b = first + n - 1; a < first + n; b = a++)
    area += (fPts[b].X - fPts[a].X) * (fPts[b].Y + fPts[a].Y);
  if (area < 0) std::reverse(fPts.begin() + std::ptrdiff_t(first), fPts.end());
  fEnds.push_back(uint32_t(fPts.size()));
}

// One segment's rectangle, with a square or round cap at a free end.
void TQXSpanRaster::AddSegmentPiece(const TQXPointF& a, const TQXPointF& b, double hw, bool capStart, bool capEnd,
                                    TQXCapStyle cap) {
  const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
  if (!(len > 0)) return;
  const double ux = dx / len, uy = dy / len, nx = -uy * hw, ny = ux * hw;
  double ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;
  if (cap == TQXCapStyle::Square) {
    if (capStart) ex0 = -ux * hw, ey0 = -uy * hw;
    if (capEnd) ex1 = ux * hw, ey1 = uy * hw;
  }
  const TQXPointF q[4] = {{a.X + ex0 + nx, a.Y + ey0 + ny},
                          {b.X + ex1 + nx, b.Y + ey1 + ny},
                          {b.X + ex1 - nx, b.Y + ey1 - ny},
                          {a.X + ex0 - nx, a.Y + ey0 - ny}};
  AddPositive(q, 4);
  if (cap == TQXCapStyle::Round) {
    // Half discs from one side round the end to the other.
    if (capStart) AddSector(a.X, a.Y, hw, -uy, ux, 0, 0, true, -ux, -uy);
    if (capEnd) AddSector(b.X, b.Y, hw, -uy, ux, 0, 0, true, ux, uy);
  }
}

// The wedge outside the turn at v between two segments' rectangles.
void TQXSpanRaster::AddJoin(const TQXPointF& p, const TQXPointF& v, const TQXPointF& q, double hw,
                            const TQXStrokeStyle& style) {
  double ax = v.X - p.X, ay = v.Y - p.Y, bx = q.X - v.X, by = q.Y - v.Y;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  if (!(la > 0 && lb > 0)) return;
  ax /= la, ay /= la, bx /= lb, by /= lb;
  const double cross = ax * by - ay * bx;
  if (std::abs(cross) < 1e-12) {
    if (ax * bx + ay * by > 0) return;  // straight on
    if (style.Join == TQXJoinStyle::Round) AddCircle(v.X, v.Y, hw);  // turning right back
    return;
  }
  // The outer side is left of the travel for a right turn and vice versa.
  const double s = cross > 0 ? -1 : 1;
  const double n0x = -ay * s, n0y = ax * s, n1x = -by * s, n1y = bx * s;
  if (style.Join == TQXJoinStyle::Round) {
    // The sector between the two sides' outer corners.
    AddSector(v.X, v.Y, hw, n0x, n0y, n1x, n1y, false, 0, 0);
    return;
  }
  const TQXPointF o0{v.X + n0x * hw, v.Y + n0y * hw}, o1{v.X + n1x * hw, v.Y + n1y * hw};
  if (style.Join == TQXJoinStyle::Miter) {
    const double dot = n0x * n1x + n0y * n1y;
    if (1 + dot > 1e-12) {
      const double ratio = std::sqrt(2 / (1 + dot));  // mitre length over the width
      if (ratio <= style.MiterLimit) {
        const double k = hw / (1 + dot);
        const TQXPointF tip{v.X + (n0x + n1x) * k, v.Y + (n0y + n1y) * k};
        const TQXPointF w[4] = {v, o0, tip, o1};
        AddPositive(w, 4);
        return;
      }
    }
  }
  const TQXPointF w[3] = {v, o0, o1};
  AddPositive(w, 3);
}

void TQXSpanRaster::AddStroke(const TQXPointF* in, size_t n, bool closed, const TQXStrokeStyle& style) {
  const double hw = style.Hairline ? 0.5 : style.Width / 2;
  if (!(hw > 0) || n == 0) return;
  std::vector<TQXPointF>& pts = fScratch;
  pts.clear();
  for (size_t i = 0; i < n; ++i) {
    if (!Finite(in[i])) return;
    if (pts.empty() || pts.back().X != in[i].X || pts.back().Y != in[i].Y) pts.push_back(in[i]);
  }
  if (closed && pts.size() > 1 && pts.front().X == pts.back().X && pts.front().Y == pts.back().Y) pts.pop_back();
  const size_t m = pts.size();
  if (m == 1) {
    if (style.Hairline) return;
    // A dot: what its caps make of it.
    if (style.Cap == TQXCapStyle::Round) AddCircle(pts[0].X, pts[0].Y, hw);
    else if (style.Cap == TQXCapStyle::Square) AddRect(pts[0].X - hw, pts[0].Y - hw, pts[0].X + hw, pts[0].Y + hw);
    return;
  }
  if (closed && m == 2) closed = false;
  const size_t segs = closed ? m : m - 1;
  if (style.Hairline) {
    for (size_t i = 0; i < segs; ++i) {
      fHair.push_back(pts[i]);
      fHair.push_back(pts[(i + 1) % m]);
    }
    return;
  }
  for (size_t i = 0; i < segs; ++i) {
    const TQXPointF& a = pts[i];
    const TQXPointF& b = pts[(i + 1) % m];
    AddSegmentPiece(a, b, hw, !closed && i == 0, !closed && i + 1 == segs, style.Cap);
  }
  const size_t j0 = closed ? 0 : 1, j1 = closed ? m : m - 1;
  for (size_t j = j0; j < j1; ++j) AddJoin(pts[(j + m - 1) % m], pts[j], pts[(j + 1) % m], hw, style);
}

void TQXSpanRaster::AddArcStroke(double cx, double cy, double rx, double ry, double t0, double sweep, bool closed,
                                 const TQXStrokeStyle& style) {
  const double hw = style.Width / 2;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (!(hw > 0) || !std::isfinite(cx + cy + rx + ry + t0 + sweep)) return;
  const double r = std::min(std::max({rx, ry, 1.0}), 1e7);
  const int n = closed ? TurnSegments(r + hw)
                       : int(std::clamp(std::ceil(TurnSegments(r + hw) * std::abs(sweep) / (2 * std::numbers::pi)),
                                        2.0, 4096.0));
  const double step = (closed ? 2 * std::numbers::pi : sweep) / n;
  // The band between the curves half a pen out and in along the normals,
  // while the inner one does not fold over (half a pen inside the sharpest
  // bend); else the flattened curve is stroked piece by piece.
  const double sharpest = std::min(rx, ry) * std::min(rx, ry) / std::max({rx, ry, 1e-9});
  const bool band = hw < sharpest && !style.Hairline;
  std::vector<TQXPointF>& outer = fOuter;
  std::vector<TQXPointF>& inner = fInner;
  outer.clear();
  inner.clear();
  const int last = closed ? n - 1 : n;
  // The angle advances by a fixed rotation, refreshed every so often so
  // that rounding cannot drift.
  const double cs = std::cos(step), sn = std::sin(step);
  double c = std::cos(t0), s = std::sin(t0);
  for (int i = 0; i <= last; ++i) {
    if (i % 64 == 63) c = std::cos(t0 + step * i), s = std::sin(t0 + step * i);
    const double x = cx + rx * c, y = cy - ry * s;
    double nx = ry * c, ny = -rx * s;
    const double len2 = nx * nx + ny * ny;
    if (len2 > 0) {
      const double k = hw / std::sqrt(len2);
      nx *= k, ny *= k;
    }
    const double nc = c * cs - s * sn;
    s = s * cs + c * sn;
    c = nc;
    if (band) {
      outer.push_back({x + nx, y + ny});
      inner.push_back({x - nx, y - ny});
    } else {
      outer.push_back({x, y});
    }
  }
  if (!band) {
    AddStroke(outer.data(), outer.size(), closed, style);
    return;
  }
  if (closed) {
    // Outer and inner rings wound opposite ways leave the middle out.
    AddPositive(outer.data(), outer.size());
    std::reverse(inner.begin(), inner.end());
    double area = 0;
    for (size_t i = 0, j = inner.size() - 1; i < inner.size(); j = i++)
      area += (inner[j].X - inner[i].X) * (inner[j].Y + inner[i].Y);
    if (area > 0) std::reverse(inner.begin(), inner.end());
    AddPolygon(inner.data(), inner.size());
    return;
  }
  for (size_t i = inner.size(); i-- > 0;) outer.push_back(inner[i]);
  AddPositive(outer.data(), outer.size());
  if (style.Cap == TQXCapStyle::Flat) return;
  // The caps sit on the ends across the direction of travel, as a
  // straight stroke's would.
  auto cap = [&](double t, bool start) {
    const double c = std::cos(t), s = std::sin(t);
    const double x = cx + rx * c, y = cy - ry * s;
    double ux = -rx * s, uy = -ry * c;
    if (sweep < 0) ux = -ux, uy = -uy;
    const double len = std::hypot(ux, uy);
    if (!(len > 0)) return;
    ux /= len, uy /= len;
    if (style.Cap == TQXCapStyle::Round) {
      AddSector(x, y, hw, -uy, ux, 0, 0, true, start ? -ux : ux, start ? -uy : uy);
      return;
    }
    const double ex = start ? -ux * hw : ux * hw, ey = start ? -uy * hw : uy * hw;
    const double nx = -uy * hw, ny = ux * hw;
    const TQXPointF q[4] = {{x + nx, y + ny}, {x + ex + nx, y + ey + ny}, {x + ex - nx, y + ey - ny}, {x - nx, y - ny}};
    AddPositive(q, 4);
  };
  cap(t0, true);
  cap(t0 + sweep, false);
}

void TQXSpanRaster::FillSpan(const TQXRasterTarget& t, int64_t y, int64_t x0, int64_t x1, TQXRasterColor c) {
  if (y < t.ClipTop || y >= t.ClipBottom) return;
  x0 = std::max<int64_t>(x0, t.ClipLeft);
  x1 = std::min<int64_t>(x1, t.ClipRight);
  if (x0 >= x1) return;
  WriteRun(t, PixelAt(t, x0, y), x1 - x0, c, SolidWord(c));
}

void TQXSpanRaster::PixelLine(const TQXRasterTarget& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                              TQXRasterColor c) {
  if (x1 == x2 && y1 == y2) return;
  const bool flat = std::abs(x2 - x1) >= std::abs(y2 - y1);
  // Along u, the major axis, from the lower end whichever way the line was
  // given; the upper end's pixel is left out.
  int64_t u1 = flat ? x1 : y1, v1 = flat ? y1 : x1, u2 = flat ? x2 : y2, v2 = flat ? y2 : x2;
  if (u1 > u2) std::swap(u1, u2), std::swap(v1, v2);
  const int64_t du = u2 - u1, dv = v2 - v1;
  const int64_t ulo = flat ? t.ClipLeft : t.ClipTop, uhi = flat ? t.ClipRight : t.ClipBottom;
  const int64_t vlo = flat ? t.ClipTop : t.ClipLeft, vhi = flat ? t.ClipBottom : t.ClipRight;
  const int64_t k0 = std::max<int64_t>(0, ulo - u1), k1 = std::min<int64_t>(du, uhi - u1);
  const uint32_t solid = SolidWord(c);
  for (int64_t k = k0; k < k1; ++k) {
    // v = v1 + k dv / du, floored; a rising line steps up once the exact
    // value passes its column's middle by more than half a pixel.
    const __int128 num = __int128(k) * dv;
    __int128 q = num / du, rem = num % du;
    if (rem < 0) rem += du, --q;
    const int64_t v = v1 + int64_t(q) + (2 * rem + dv > 2 * __int128(du) ? 1 : 0);
    if (v < vlo || v >= vhi) continue;
    const int64_t u = u1 + k;
    WriteRun(t, PixelAt(t, flat ? u : v, flat ? v : u), 1, c, solid);
  }
}

void TQXSpanRaster::Fill(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, bool antialias) {
  struct Clearer {
    TQXSpanRaster& r;
    ~Clearer() { r.Clear(); }
  } clearer{*this};
  if ((fPts.empty() && fHair.empty()) || c.A == 0 || !t.Bits) return;
  const int32_t cl = std::max(t.ClipLeft, 0), ct = std::max(t.ClipTop, 0);
  const int32_t cr = std::min(t.ClipRight, t.Width), cb = std::min(t.ClipBottom, t.Height);
  if (cl >= cr || ct >= cb) return;
  if (!fHair.empty()) {
    TQXRasterTarget clipped = t;
    clipped.ClipLeft = cl;
    clipped.ClipTop = ct;
    clipped.ClipRight = cr;
    clipped.ClipBottom = cb;
    DrawHairlines(clipped, c);
    if (fPts.empty()) return;
  }
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const TQXPointF& p : fPts) {
    if (!Finite(p)) return;
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  if (maxX <= cl || minX >= cr || maxY <= ct || minY >= cb) return;
  TQXRasterTarget clipped = t;
  clipped.ClipLeft = cl;
  clipped.ClipTop = ct;
  clipped.ClipRight = cr;
  clipped.ClipBottom = cb;
  const double top = std::max<double>(ct, std::floor(minY)), bottom = std::min<double>(cb, std::ceil(maxY));
  if (antialias) FillAntialiased(clipped, c, rule, cl, top, cr, bottom);
  else FillAliased(clipped, c, rule, cl, top, cr, bottom);
}

// ---- one pixel thin antialiased lines ----

void TQXSpanRaster::DrawHairlines(const TQXRasterTarget& t, TQXRasterColor c) {
  for (size_t i = 0; i + 1 < fHair.size(); i += 2) {
    TQXPointF a = fHair[i], b = fHair[i + 1];
    if (!Finite(a) || !Finite(b)) continue;
    const bool flat = std::abs(b.X - a.X) >= std::abs(b.Y - a.Y);
    // Work along u (the major axis) and v; swap back when writing.
    double au = flat ? a.X : a.Y, av = flat ? a.Y : a.X, bu = flat ? b.X : b.Y, bv = flat ? b.Y : b.X;
    if (au > bu) std::swap(au, bu), std::swap(av, bv);
    if (!(bu > au)) continue;
    const double slope = (bv - av) / (bu - au);
    const int64_t ulo = flat ? t.ClipLeft : t.ClipTop, uhi = flat ? t.ClipRight : t.ClipBottom;
    const int64_t vlo = flat ? t.ClipTop : t.ClipLeft, vhi = flat ? t.ClipBottom : t.ClipRight;
    // Every column the segment runs through, weighted by how much of the
    // column it spans; the line is sampled at the column's centre.
    const double u0 = std::max(std::floor(au), double(ulo)), u1 = std::min(std::ceil(bu), double(uhi));
    for (int64_t u = int64_t(u0); u < int64_t(u1); ++u) {
      const double v = av + (double(u) + 0.5 - au) * slope - 0.5;
      if (!(v > double(vlo) - 2 && v < double(vhi) + 1)) continue;
      const double span = std::min(double(u) + 1, bu) - std::max(double(u), au);
      const double fl = std::floor(v), f = v - fl;
      const int64_t v0 = int64_t(fl);
      auto put = [&](int64_t vv, double cov) {
        const uint32_t a = uint32_t(cov * span * 255 + 0.5);
        if (a == 0 || vv < vlo || vv >= vhi) return;
        const int64_t x = flat ? u : vv, y = flat ? vv : u;
        BlendRun(t, PixelAt(t, x, y), 1, c, a);
      };
      put(v0, 1 - f);
      put(v0 + 1, f);
    }
  }
}

// ---- antialiased: exact area coverage ----

void TQXSpanRaster::AddCell(int32_t x, int32_t y, int32_t cover, int64_t area) {
  // A cell keeps what consecutive pieces leave in it, up to a bound that
  // keeps its 32-bit sums exact; the sweep adds repeated cells in 64 bits.
  if (fHasCur && fCur.x == x && fCur.y == y && std::abs(fCur.area) < (int32_t(1) << 29) &&
      std::abs(fCur.cover) < (int32_t(1) << 29)) {
    fCur.cover += cover;
    fCur.area += int32_t(area);
    return;
  }
  if (fHasCur && (fCur.cover != 0 || fCur.area != 0)) fCells.push_back(fCur);
  fCur = Cell{x, y, cover, int32_t(area)};
  fHasCur = true;
}

// The part of an edge inside one row: ya, yb are subpixel offsets in the row.
// Where it crosses from cell to cell is stepped with a quotient and a
// remainder: two divisions per row, not one per cell. Cells left of the
// clip are gathered into the one just left of it (only their cover counts
// there), cells right of it are dropped; where the piece enters the clip is
// worked out from the whole piece, so the cells inside are the same whatever
// the clip.
void TQXSpanRaster::RowPiece(int32_t row, int64_t xa, int64_t ya, int64_t xb, int64_t yb, int sign) {
  const int64_t dy = yb - ya;
  if (dy == 0) return;
  const int64_t ca = xa >> kSub, cb = xb >> kSub;
  const int64_t cl = fCellLeft, cr = fCellRight;
  if ((ca < cl && cb < cl)) {
    AddCell(int32_t(cl - 1), row, int32_t(sign * dy), 0);
    return;
  }
  if (ca >= cr && cb >= cr) return;
  if (ca == cb) {
    AddCell(int32_t(ca), row, int32_t(sign * dy), sign * dy * ((xa - (ca << kSub)) + (xb - (cb << kSub))));
    return;
  }
  const bool right = xb > xa;
  const int64_t adx = right ? xb - xa : xa - xb;
  // y offset where the piece crosses the cell boundary at subpixel x = bx.
  auto crossing = [&](int64_t bx, int64_t& mod) {
    const int64_t n = (right ? bx - xa : xa - bx) * dy;
    mod = n % adx;
    return ya + n / adx;
  };
  int64_t c = ca, py = ya, px = xa, delta = 0, mod = 0;
  if (right && ca < cl) {
    // Enter at the clip's left side.
    py = crossing(cl << kSub, mod);
    AddCell(int32_t(cl - 1), row, int32_t(sign * (py - ya)), 0);
    c = cl;
    px = cl << kSub;
    if (c == cb) {
      const int64_t d = yb - py;
      AddCell(int32_t(cb), row, int32_t(sign * d), sign * d * (xb - (cb << kSub)));
      return;
    }
  } else if (!right && ca >= cr) {
    // Enter at the clip's right side; what lay right of it is not seen.
    py = crossing(cr << kSub, mod);
    c = cr - 1;
    px = cr << kSub;
    if (c == cb) {
      const int64_t d = yb - py;
      AddCell(int32_t(cb), row, int32_t(sign * d), sign * d * ((px - (cb << kSub)) + (xb - (cb << kSub))));
      return;
    }
  }
  // First crossing from cell c, then one cell width at a time.
  {
    const int64_t bx = right ? (c + 1) << kSub : c << kSub;
    const int64_t by = crossing(bx, mod);
    delta = by - py;
  }
  const int64_t lift = (kOne * dy) / adx, rem = (kOne * dy) % adx;
  const int64_t edgeIn = right ? kOne : 0;  // where the piece leaves its cell
  while (c != cb) {
    const int64_t by = py + delta;
    const int64_t d = by - py;
    AddCell(int32_t(c), row, int32_t(sign * d), sign * d * ((px - (c << kSub)) + edgeIn));
    py = by;
    if (right) {
      ++c;
      px = c << kSub;
      if (c >= cr) return;  // the rest is right of the clip
    } else {
      px = c << kSub;
      --c;
      if (c < cl) {  // the rest is left of the clip
        AddCell(int32_t(cl - 1), row, int32_t(sign * (yb - py)), 0);
        return;
      }
    }
    delta = lift;
    mod += rem;
    if (mod >= adx) {
      mod -= adx;
      ++delta;
    }
  }
  const int64_t d = yb - py;
  AddCell(int32_t(cb), row, int32_t(sign * d), sign * d * ((px - (cb << kSub)) + (xb - (cb << kSub))));
}

// An edge in subpixel units; only rows fRowTop .. fRowBottom - 1 are
// visited, each as the whole edge would step through it.
void TQXSpanRaster::Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (y0 == y1) return;
  int sign = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    sign = -1;
  }
  const int64_t r0 = y0 >> kSub, r1 = (y1 - 1) >> kSub;
  const int64_t rs = std::max<int64_t>(r0, fRowTop), re = std::min<int64_t>(r1, fRowBottom - 1);
  if (rs > re) return;
  if (r0 == r1) {
    RowPiece(int32_t(r0), x0, y0 - (r0 << kSub), x1, y1 - (r0 << kSub), sign);
    return;
  }
  const int64_t dx = x1 - x0, dy = y1 - y0;
  // x where the edge leaves each row: floor(x0 + dx * (yb - y0) / dy), stepped.
  auto floorDiv = [](__int128 a, int64_t b, int64_t& m) {  // b > 0
    __int128 q = a / b;
    __int128 mm = a % b;
    if (mm < 0) mm += b, --q;
    m = int64_t(mm);
    return int64_t(q);
  };
  int64_t mod = 0, rem = 0;
  int64_t q = floorDiv(__int128(dx) * (((rs + 1) << kSub) - y0), dy, mod);
  const int64_t lift = floorDiv(__int128(dx) * kOne, dy, rem);
  int64_t xa = x0;
  if (rs > r0) {
    int64_t m = 0;
    xa = x0 + floorDiv(__int128(dx) * ((rs << kSub) - y0), dy, m);
  }
  for (int64_t r = rs; r <= re; ++r) {
    const int64_t ya = std::max(y0, r << kSub), yb = std::min(y1, (r + 1) << kSub);
    const int64_t xb = yb == y1 ? x1 : x0 + q;
    RowPiece(int32_t(r), xa, ya - (r << kSub), xb, yb - (r << kSub), sign);
    xa = xb;
    q += lift;
    mod += rem;
    if (mod >= dy) {
      mod -= dy;
      ++q;
    }
  }
}

// Edges within reach are rounded to subpixels as they are and cut to the
// clip in whole subpixels by Line and RowPiece, so a figure drawn through
// any clip leaves the same pixels inside it as drawn whole. Coordinates
// beyond that reach are first cut down in floating point to a band around
// the clip (what lies left of it runs down a line left of the clip instead,
// its cover still counting; what lies right of it is dropped).
void TQXSpanRaster::ClipEdge(double x0, double y0, double x1, double y1, double l, double top, double r,
                             double bottom) {
  if (y0 == y1) return;
  if ((y0 <= top && y1 <= top) || (y0 >= bottom && y1 >= bottom)) return;
  auto fx = [](double v) { return int64_t(std::floor(v * kOne + 0.5)); };
  constexpr double kReach = double(1 << 24);
  if (std::abs(x0) < kReach && std::abs(x1) < kReach && std::abs(y0) < kReach && std::abs(y1) < kReach) {
    Line(fx(x0), fx(y0), fx(x1), fx(y1));
    return;
  }
  // Far coordinates: a band of a few pixels around the clip keeps it clear
  // of the float cut.
  l -= 4, r += 4, top -= 4, bottom += 4;
  auto atY = [&](double y) { return x0 + (x1 - x0) * ((y - y0) / (y1 - y0)); };
  double ax = x0, ay = y0, bx = x1, by = y1;
  if (ay < top) ax = atY(top), ay = top;
  else if (ay > bottom) ax = atY(bottom), ay = bottom;
  if (by < top) bx = atY(top), by = top;
  else if (by > bottom) bx = atY(bottom), by = bottom;
  if (ax >= r && bx >= r) return;
  auto emit = [&](double px, double py, double qx, double qy) {
    Line(fx(std::clamp(px, l, r)), fx(py), fx(std::clamp(qx, l, r)), fx(qy));
  };
  // Split where the edge crosses the band's left and right sides.
  double xs[4] = {ax, 0, 0, bx}, ys[4] = {ay, 0, 0, by};
  int k = 1;
  const double lo = std::min(ax, bx), hi = std::max(ax, bx);
  double cuts[2];
  int nc = 0;
  if (lo < l && l < hi) cuts[nc++] = l;
  if (lo < r && r < hi) cuts[nc++] = r;
  if (nc == 2 && ax > bx) std::swap(cuts[0], cuts[1]);
  for (int i = 0; i < nc; ++i) {
    xs[k] = cuts[i];
    ys[k] = ay + (by - ay) * ((cuts[i] - ax) / (bx - ax));
    ++k;
  }
  xs[k] = bx;
  ys[k] = by;
  for (int i = 0; i < k; ++i) {
    if (std::min(xs[i], xs[i + 1]) >= r) continue;  // right of the band: covers nothing seen
    emit(xs[i], ys[i], xs[i + 1], ys[i + 1]);
  }
}

void TQXSpanRaster::FillAntialiased(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, double l,
                                    double top, double r, double bottom) {
  fCells.clear();
  fHasCur = false;
  fCellLeft = int32_t(l);
  fCellRight = int32_t(r);
  fRowTop = int32_t(top);
  fRowBottom = int32_t(bottom);
  size_t s = 0;
  for (uint32_t e : fEnds) {
    for (size_t i = s; i < e; ++i) {
      const TQXPointF& a = fPts[i];
      const TQXPointF& b = fPts[i + 1 < e ? i + 1 : s];
      ClipEdge(a.X, a.Y, b.X, b.Y, l, top, r, bottom);
    }
    s = e;
  }
  if (fHasCur && (fCur.cover != 0 || fCur.area != 0)) fCells.push_back(fCur);
  if (fCells.empty()) return;
  // Cells by row (counting), then along each row.
  const int32_t row0 = int32_t(top), rows = int32_t(bottom) - row0;
  if (rows <= 0) return;
  const int32_t left = int32_t(l);
  fRowStart.assign(size_t(rows) + 1, 0);
  for (const Cell& cell : fCells) ++fRowStart[size_t(cell.y - row0) + 1];
  for (int32_t i = 0; i < rows; ++i) fRowStart[size_t(i) + 1] += fRowStart[size_t(i)];
  fSorted.resize(fCells.size());
  fNext.assign(fRowStart.begin(), fRowStart.end() - 1);
  for (const Cell& cell : fCells) fSorted[fNext[size_t(cell.y - row0)]++] = cell;
  const int32_t right = int32_t(r);
  for (int32_t i = 0; i < rows; ++i) {
    Cell* b = fSorted.data() + fRowStart[size_t(i)];
    Cell* e = fSorted.data() + fRowStart[size_t(i) + 1];
    if (b == e) continue;
    if (e - b <= 12) {
      for (Cell* p = b + 1; p < e; ++p) {
        const Cell v = *p;
        Cell* q = p;
        while (q > b && (q - 1)->x > v.x) {
          *q = *(q - 1);
          --q;
        }
        *q = v;
      }
    } else {
      std::sort(b, e, [](const Cell& u, const Cell& v) { return u.x < v.x; });
    }
    const int64_t y = row0 + i;
    uint8_t* line = t.Bits + y * t.Stride;
    auto alpha = [rule](int64_t v) -> uint32_t {
      if (v < 0) v = -v;
      v >>= 2 * kSub + 1 - 8;  // 256 = a whole pixel
      if (rule == TQXFillRule::EvenOdd) {
        v &= 511;
        if (v > 256) v = 512 - v;
      }
      return uint32_t(std::min<int64_t>(v, 255));
    };
    int64_t acc = 0;
    int64_t x = b->x;
    while (b < e) {
      x = b->x;
      int64_t area = 0;
      while (b < e && b->x == x) {
        acc += b->cover;
        area += b->area;
        ++b;
      }
      if (x >= right) break;
      const uint32_t a = alpha(acc * (2 * kOne) - area);
      if (a && x >= left) BlendPixel(t, line + x * t.BytesPerPixel, c, a);
      const int64_t nx = b < e ? std::min<int64_t>(b->x, right) : right;
      if (acc != 0 && nx > x + 1) {
        const uint32_t sa = alpha(acc * (2 * kOne));
        if (sa) BlendRun(t, line + (x + 1) * t.BytesPerPixel, nx - x - 1, c, sa);
      }
    }
  }
}

// ---- aliased: pixel centres inside ----
// As the toolkit decides it: a centre on a left or top edge is out, one on a
// right or bottom edge is in.

void TQXSpanRaster::FillAliased(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, double l, double top,
                                double r, double bottom) {
  // Only edges that cross a row's centre line matter, each from its first
  // such row to its last; finely flattened curves are mostly edges shorter
  // than a row, which are left out here. The rest are bucketed by first row.
  const int64_t rowTop = int64_t(top), rowEnd = int64_t(bottom);
  if (rowEnd <= rowTop) return;
  const size_t rows = size_t(rowEnd - rowTop);
  // The first row whose centre y + 0.5 lies below v (v > y + 0.5 is what the
  // crossing test uses), as the comparisons themselves decide it.
  auto rowAfter = [&](double v) -> int64_t {
    if (v < double(rowTop)) return rowTop;
    if (v >= double(rowEnd)) return rowEnd;
    int64_t r = FloorInt(v - 0.5) + 1;
    if (double(r - 1) + 0.5 > v) --r;
    else if (double(r) + 0.5 <= v) ++r;
    return r;
  };
  fEdges.clear();
  fRowStart.assign(rows + 1, 0);
  size_t s = 0;
  for (uint32_t e : fEnds) {
    for (size_t i = s; i < e; ++i) {
      const TQXPointF& a = fPts[i];
      const TQXPointF& b = fPts[i + 1 < e ? i + 1 : s];
      if (a.Y == b.Y) continue;
      const bool down = a.Y < b.Y;
      const TQXPointF& u = down ? a : b;
      const TQXPointF& w = down ? b : a;
      // Rows y with u.Y < y + 0.5 <= w.Y.
      const int64_t first = rowAfter(u.Y);
      const int64_t last = rowAfter(w.Y);  // one past the last
      if (first >= last) continue;
      fEdges.push_back({u.X, u.Y, w.X, w.Y, down ? 1 : -1, int32_t(last - 1 - rowTop)});
      ++fRowStart[size_t(first - rowTop) + 1];
    }
    s = e;
  }
  if (fEdges.empty()) return;
  for (size_t i = 0; i < rows; ++i) fRowStart[i + 1] += fRowStart[i];
  fNext.assign(fRowStart.begin(), fRowStart.end() - 1);
  fEdgesByRow.resize(fEdges.size());
  for (const Edge& e : fEdges) {
    const int64_t first = rowAfter(e.y0);
    fEdgesByRow[fNext[size_t(first - rowTop)]++] = e;
  }
  const uint32_t solid = SolidWord(c);
  size_t next = 0;
  std::vector<Edge>& active = fActive;
  active.clear();
  for (int64_t y = rowTop; y < rowEnd; ++y) {
    const double yc = double(y) + 0.5;
    const size_t upto = fRowStart[size_t(y - rowTop) + 1];
    if (active.empty() && next == upto) {
      // Nothing here: on to the next row where an edge starts.
      if (next == fEdgesByRow.size()) break;
      const uint32_t* nz = std::upper_bound(fRowStart.data(), fRowStart.data() + rows + 1, uint32_t(next));
      y = rowTop + int64_t(nz - fRowStart.data()) - 2;
      continue;
    }
    while (next < upto) active.push_back(fEdgesByRow[next++]);
    fCross.clear();
    size_t k = 0;
    for (size_t i = 0; i < active.size(); ++i) {
      const Edge& e = active[i];
      if (e.last < y - rowTop) continue;  // finished
      active[k++] = e;
      fCross.push_back({e.x0 + (e.x1 - e.x0) * ((yc - e.y0) / (e.y1 - e.y0)), e.dir});
    }
    active.resize(k);
    if (fCross.size() < 2) continue;
    if (fCross.size() <= 16) {
      for (size_t i = 1; i < fCross.size(); ++i)
        for (size_t j = i; j > 0 && fCross[j] < fCross[j - 1]; --j) std::swap(fCross[j], fCross[j - 1]);
    } else {
      std::sort(fCross.begin(), fCross.end());
    }
    // Consecutive inside pieces (a stroke's overlapping parts) make one run.
    uint8_t* line = t.Bits + y * t.Stride;
    int wind = 0;
    bool was = false;
    double from = 0;
    for (size_t i = 0; i < fCross.size(); ++i) {
      wind += rule == TQXFillRule::EvenOdd ? 1 : fCross[i].second;
      const bool in = i + 1 < fCross.size() && (rule == TQXFillRule::EvenOdd ? (wind & 1) != 0 : wind != 0);
      if (in == was) continue;
      was = in;
      if (in) {
        from = fCross[i].first;
        continue;
      }
      // Centres x + 0.5 in (from, to].
      const double xa = std::clamp(from, l - 1, r + 1), xb = std::clamp(fCross[i].first, l - 1, r + 1);
      const int64_t p0 = std::max<int64_t>(FloorInt(xa + 0.5), t.ClipLeft);
      const int64_t p1 = std::min<int64_t>(FloorInt(xb + 0.5), t.ClipRight);
      if (p0 < p1) WriteRun(t, line + p0 * t.BytesPerPixel, p1 - p0, c, solid);
    }
  }
}

}  // namespace qx
