// The geometric and pixel pieces of object drawing: arrow heads, the pen
// width rule, polyline vertex mapping, the box highlighter and the rings
// framing an image object.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/qx_round.h"
#include "vect/object_render.h"
#include "vect/vect_object.h"
#include "bitmap/bitmap.h"
#include "view/compositing.h"

using qx::TPoint;
using qx::TRect;
using qx::Trunc;

// Both special members are defaulted here rather than in the header because this file includes the
// full TQXBitmap definition, which the unique_ptr members of TQXVRenderState need in order to be
// destroyed.
TQXVRenderState::TQXVRenderState() = default;
TQXVRenderState::~TQXVRenderState() = default;

std::array<TPoint, 3> QXArrowHeadPoints(int32_t x, int32_t y, int32_t xOther, int32_t yOther, TQXVArrowShape shape,
                                        int32_t sw, int32_t sh) {
  std::array<TPoint, 3> out{};
  // Any shape other than the two arrows returns the zero-initialised triple untouched.
  if (shape != qxsInArrow && shape != qxsOutArrow) return out;
  constexpr double pi = std::numbers::pi;
  // Differences in double: the ends may lie anywhere in 32 bits.
  const double ax = double(xOther) - x, ay = double(yOther) - y;  // towards the other end
  const double bx = double(x) - xOther;                            // horizontal reference
  double alpha = 0;
  // A vertical line gets its angle directly, since its horizontal reference has length 0.
  // Coincident ends land here too: with yOther == y, alpha is pi/2, so the head points towards
  // smaller y.
  if (x == xOther) {
    alpha = yOther > y ? -pi / 2 : pi / 2;
  } else {
    const double la = std::hypot(ax, ay), lb = std::abs(bx);
    if (la != 0 && lb != 0) {
      const double c = (ax * bx) / (la * lb);
      if (c != 1.0 && c != -1.0) alpha = std::acos(std::clamp(c, -1.0, 1.0));
    }
  }
  // mirrored and minus pick, from the signs of the end differences, how alpha turns into q (across
  // the line) and qb (along it). In each traced direction, horizontal, vertical and diagonal, qb
  // points from the end towards the other end.
  const bool mirrored = (x > xOther && y > yOther) || (x < xOther && yOther > y);
  const double q = mirrored ? 2 * pi - alpha + pi / 2 : alpha + pi / 2;
  const bool minus = (x > xOther && y != yOther) || (x < xOther && y == yOther);
  const double qb = minus ? q - pi / 2 : q + pi / 2;
  // Worked example with end (10, 0), other end (0, 0), sw 8, sh 6 and an in-arrow. c is -1, so
  // alpha stays 0 and q is pi/2. qb is pi, so b is (4, 0). The base points are (10, 4) and (10,
  // -4), and b is the apex.
  const TPoint b{x + Trunc(std::cos(qb) * sh), y + Trunc(std::sin(qb) * sh)};
  const double half = sw / 2.0;
  const TPoint around = shape == qxsInArrow ? TPoint{x, y} : b;
  out[0] = {around.X + Trunc(std::cos(q) * half), around.Y + Trunc(std::sin(q) * half)};
  out[1] = {around.X + Trunc(std::cos(q + pi) * half), around.Y + Trunc(std::sin(q + pi) * half)};
  out[2] = shape == qxsInArrow ? b : TPoint{x, y};
  return out;
}

// With zoomed widths, min(0.5, 2) * 3 = 1.5 gives 2, and 0.1 * 3 = 0.3 is raised to 1 and gives 1.
// SaturateCast keeps very large zoom times width within int32.
int32_t QXEffectivePenWidth(int32_t penWidth, bool zoomObjectsWidth, double zx, double zy) {
  if (!zoomObjectsWidth) return penWidth;
  return qx::SaturateCast<int32_t>(std::ceil(std::max(std::min(zx, zy) * penWidth, 1.0)));
}

namespace {

// The scale from a polyline's base rectangle to its current one, worked out
// once for all its vertices.
struct PolyScale {
  double sx, sy;
  explicit PolyScale(const TQXVObject& rec) {
    // Extents are taken in double so that differences of far-apart int32 values cannot overflow. A
    // base extent of 0 gives scale 1, so a collapsed dimension offsets its vertices instead of
    // dividing by zero.
    const double bw = double(rec.PolyBaseX2) - rec.PolyBaseX1, bh = double(rec.PolyBaseY2) - rec.PolyBaseY1;
    sx = bw != 0 ? (double(rec.x2) - rec.x1) / bw : 1.0;
    sy = bh != 0 ? (double(rec.y2) - rec.y1) / bh : 1.0;
  }
  TPoint Map(const TQXVObject& rec, const TPoint& p) const {
    // With base 0..10 and rectangle 100..120, sx is 2, so vertex 5 maps to 100 + 10 = 110. With
    // base 0..2 and rectangle 0..1, vertex 1 gives 0.5, which nearbyint takes to 0 (ties to even)
    // under the default rounding mode.
    return TPoint{qx::SaturateCast<int32_t>(rec.x1 + std::nearbyint((double(p.X) - rec.PolyBaseX1) * sx)),
                  qx::SaturateCast<int32_t>(rec.y1 + std::nearbyint((double(p.Y) - rec.PolyBaseY1) * sy))};
  }
};

}  // namespace

// The scale is worked out again on every call, so QXPolyVertices is the one to use for runs of
// vertices.
TPoint QXPolyVertex(const TQXVObject& rec, int32_t i) { return PolyScale(rec).Map(rec, rec.PolyPoints[size_t(i)]); }

void QXPolyVertices(const TQXVObject& rec, std::span<TPoint> out) {
  const PolyScale s(rec);
  // Entries of out past the vertex count are left as they were.
  const size_t n = std::min(out.size(), rec.PolyPoints.size());
  for (size_t i = 0; i < n; ++i) out[i] = s.Map(rec, rec.PolyPoints[i]);
}

namespace {

// rc (inclusive) ordered and clamped to the bitmap and to clip (half-open);
// false when nothing is left.
bool ClampInclusive(TQXBitmap& bmp, TRect& rc, const TRect* clip) {
  if (rc.Left > rc.Right) std::swap(rc.Left, rc.Right);
  if (rc.Top > rc.Bottom) std::swap(rc.Top, rc.Bottom);
  // The clip is half-open, hence Right - 1 and Bottom - 1. The rectangle is ordered before
  // clamping, so a reversed rc still covers the same pixels.
  int32_t l = 0, t = 0, r = bmp.GetWidth() - 1, b = bmp.GetHeight() - 1;
  if (clip) {
    l = std::max(l, clip->Left);
    t = std::max(t, clip->Top);
    r = std::min(r, clip->Right - 1);
    b = std::min(b, clip->Bottom - 1);
  }
  rc.Left = std::max(rc.Left, l);
  rc.Top = std::max(rc.Top, t);
  rc.Right = std::min(rc.Right, r);
  rc.Bottom = std::min(rc.Bottom, b);
  return rc.Left <= rc.Right && rc.Top <= rc.Bottom;
}

}  // namespace

void QXDrawBoxHighlight(TQXBitmap& bmp, TRect rc, TColor color, bool mask, const TRect* clip) {
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  // The format is checked before clamping so that unsupported bitmaps return without touching
  // anything.
  if (pf != qx24RGB && pf != qx32RGB && pf != qx8g) return;
  if (!ClampInclusive(bmp, rc, clip)) return;
  const TRGB c = TColor2TRGB(color);
  const int n = rc.Right - rc.Left + 1;
  for (int y = rc.Top; y <= rc.Bottom; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bmp.GetScanLine(y));
    if (pf == qx8g) {
      // An 8-bit bitmap has one byte per pixel, so a whole row span is a single memset.
      std::memset(row + rc.Left, c.b, size_t(n));
      continue;
    }
    const int bpp = pf == qx24RGB ? 3 : 4;
    uint8_t* p = row + int64_t(rc.Left) * bpp;
    for (int i = 0; i < n; ++i, p += bpp) {
      // The bytes are in blue, green, red order. The mask pass writes the colour so the box shows
      // in the mask. The normal pass ANDs it: yellow (r 255, g 255, b 0) clears blue and keeps red
      // and green.
      if (mask) {
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      } else {
        p[0] &= c.b;
        p[1] &= c.g;
        p[2] &= c.r;
      }
    }
  }
  bmp.Changed();
}

void QXDrawBorderRings(TQXBitmap& bmp, TRect& rc, int32_t w, TColor color, const TRect* clip) {
  if (rc.Left > rc.Right) std::swap(rc.Left, rc.Right);
  if (rc.Top > rc.Bottom) std::swap(rc.Top, rc.Bottom);
  // A ring narrower than the rectangle's half side is all there can be: the
  // count never runs past what the rectangle holds, whatever the pen width.
  const int64_t most = (std::min(int64_t(rc.Right) - rc.Left, int64_t(rc.Bottom) - rc.Top)) / 2 + 1;
  // For rc 0..9 by 0..3, most is 3 / 2 + 1 = 2, so a pen of 5 draws 2 rings. A negative w is
  // clamped to 0 and draws nothing.
  const int64_t rings = std::clamp<int64_t>(w, 0, most);
  const TRGB c = TColor2TRGB(color);
  TQXBitmap* alpha = bmp.GetAlphaChannelOpt();
  const int W = bmp.GetWidth(), H = bmp.GetHeight();
  int32_t cl = 0, ct = 0, cr = W - 1, cb = H - 1;
  if (clip) {
    cl = std::max(cl, clip->Left);
    ct = std::max(ct, clip->Top);
    cr = std::min(cr, clip->Right - 1);
    cb = std::min(cb, clip->Bottom - 1);
  }
  auto put = [&](int x, int y) {
    bmp.SetPixels(x, y, c);
    // The alpha channel is checked against its own size, so a channel smaller than the bitmap only
    // takes the pixels it has.
    if (alpha && x < alpha->GetWidth() && y < alpha->GetHeight()) alpha->SetPixels_qx8(x, y, 255);
  };
  auto hline = [&](int y, int x1, int x2) {
    if (y < ct || y > cb) return;
    // Only the part of each line inside the bitmap and clip is written. Corner pixels, lying on
    // both a horizontal and a vertical line, are written twice with the same values.
    for (int x = std::max(x1, cl); x <= std::min(x2, cr); ++x) put(x, y);
  };
  auto vline = [&](int x, int y1, int y2) {
    if (x < cl || x > cr) return;
    for (int y = std::max(y1, ct); y <= std::min(y2, cb); ++y) put(x, y);
  };
  for (int64_t i = 0; i < rings; ++i) {
    hline(rc.Top, rc.Left, rc.Right);
    hline(rc.Bottom, rc.Left, rc.Right);
    vline(rc.Left, rc.Top, rc.Bottom);
    vline(rc.Right, rc.Top, rc.Bottom);
    ++rc.Left;
    ++rc.Top;
    --rc.Right;
    --rc.Bottom;
  }
  if (rings > 0) bmp.Changed();
}

void QXCompositeSpans(TQXBitmap& src, const TRect& rc, TQXBitmap& target, int dx, int dy, TQXRenderOperation op,
                      const TRect* clip, std::vector<TRGB>& scratch) {
  TQXBitmap* sa = src.GetAlphaChannelOpt();
  // Without an alpha channel on the source there is nothing to weight the blend by, so the target
  // is left alone.
  if (!sa || rc.IsEmpty()) return;
  const int bytes = target.GetPixelFormat() == qx32RGB ? 4 : 3;
  // An out-of-range operation is drawn as a normal blend.
  if (op >= kQXRenderOperationCount) op = qxlNormal;
  // The destination span is half-open, computed in int64 and clipped to the target. With dx -5, a
  // width of 20 and a target 10 wide, x0 is 0 and x1 is 10, and sx0 starts 5 columns into rc.
  int64_t x0 = std::max<int64_t>(dx, 0), x1 = std::min<int64_t>(int64_t(dx) + rc.Width(), target.GetWidth());
  int64_t y0 = std::max<int64_t>(dy, 0), y1 = std::min<int64_t>(int64_t(dy) + rc.Height(), target.GetHeight());
  if (clip) {
    x0 = std::max<int64_t>(x0, clip->Left);
    y0 = std::max<int64_t>(y0, clip->Top);
    x1 = std::min<int64_t>(x1, clip->Right);
    y1 = std::min<int64_t>(y1, clip->Bottom);
  }
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t n = x1 - x0;
  // scratch holds one run of source pixels followed by one run of target pixels. It only grows,
  // and a normal blend never uses it.
  if (op != qxlNormal && scratch.size() < size_t(2 * n)) scratch.resize(size_t(2 * n));
  // With d 100, s 200 and e 128, d becomes 100 + (12800 >> 8) = 150. With d 200 and s 100,
  // (-12800) >> 8 is -50, so d also becomes 150.
  auto blend = [](uint8_t& d, int s, int e) { d = uint8_t(d + ((e * (s - int(d))) >> 8)); };
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = rc.Top + (y - dy);
    const int64_t sx0 = rc.Left + (x0 - dx);
    const uint8_t* a = static_cast<const uint8_t*>(sa->GetScanLine(int(sy))) + sx0;
    const uint8_t* s = static_cast<const uint8_t*>(src.GetScanLine(int(sy))) + sx0 * 3;
    uint8_t* d = static_cast<uint8_t*>(target.GetScanLine(int(y))) + x0 * bytes;
    // Runs are maximal stretches of nonzero alpha. Zero-alpha pixels advance one at a time without
    // touching the target.
    for (int64_t i = 0; i < n;) {
      if (a[i] == 0) {
        ++i;
        continue;
      }
      const int64_t start = i;
      while (i < n && a[i] != 0) ++i;
      const int64_t len = i - start;
      if (op == qxlNormal) {
        for (int64_t k = start; k < i; ++k) {
          uint8_t* q = d + k * bytes;
          const uint8_t* p = s + k * 3;
          blend(q[0], p[0], a[k]);
          blend(q[1], p[1], a[k]);
          blend(q[2], p[2], a[k]);
        }
        continue;
      }
      // Within scratch, os takes the first len entries and od the next len.
      TRGB* os = scratch.data();
      TRGB* od = scratch.data() + len;
      for (int64_t k = 0; k < len; ++k) {
        const uint8_t* p = s + (start + k) * 3;
        const uint8_t* q = d + (start + k) * bytes;
        os[k] = TRGB{p[0], p[1], p[2]};
        od[k] = TRGB{q[0], q[1], q[2]};
      }
      // os is given both as the source and as the place the loop below reads op's result from.
      QXBlendRow(op, os, od, os, int(len), int(y));
      for (int64_t k = 0; k < len; ++k) {
        uint8_t* q = d + (start + k) * bytes;
        const int e = a[start + k];
        // q still holds the original target bytes (od was a copy), so each channel blends from d
        // towards op(s, d).
        blend(q[0], os[k].b, e);
        blend(q[1], os[k].g, e);
        blend(q[2], os[k].r, e);
      }
    }
  }
  target.Changed();
}
