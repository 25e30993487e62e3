#include "view/pixel_mask.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "bitmap/bitmap.h"

using qx::TPoint;

// ---------------------------------------------------------------------------
// The mask

void TQXMask::Allocate(int width, int height) {
  if (width <= 0 || height <= 0) {
    fWidth = fHeight = 0;
    fRowLen = 0;
    fBits.clear();
  } else {
    fWidth = width;
    fHeight = height;
    fRowLen = int64_t(width) / 8 + 1;
    fBits.assign(size_t(fRowLen * height), 0);
  }
  fX1 = fY1 = 0;
  fX2 = fY2 = -1;
}

void TQXMask::SetPixel(int x, int y, bool value) { SetSpan(y, x, x, value); }

void TQXMask::SetSpan(int y, int x1, int x2, bool value) {
  if (y < 0 || y >= fHeight) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (x1 > x2) return;
  uint8_t* row = Row(y);
  // Whole bytes in the middle, bit by bit at the ends.
  int x = x1;
  for (; x <= x2 && (x & 7); ++x) {
    if (value) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
  if (x + 7 <= x2) {
    const int nbytes = (x2 - x + 1) >> 3;
    std::fill(row + (x >> 3), row + (x >> 3) + nbytes, value ? 0xFF : 0x00);
    x += nbytes * 8;
  }
  for (; x <= x2; ++x) {
    if (value) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
  if (value) {
    if (IsEmpty()) {
      fX1 = x1, fX2 = x2, fY1 = fY2 = y;
    } else {
      fX1 = std::min(fX1, x1), fX2 = std::max(fX2, x2);
      fY1 = std::min(fY1, y), fY2 = std::max(fY2, y);
    }
  }
}

void TQXMask::Clear() {
  std::fill(fBits.begin(), fBits.end(), 0);
  fX1 = fY1 = 0;
  fX2 = fY2 = -1;
}

void TQXMask::RecomputeBounds() {
  int x1 = fWidth, x2 = -1, y1 = fHeight, y2 = -1;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = Row(y);
    int first = -1, last = -1;
    for (int64_t b = 0; b < fRowLen; ++b) {
      if (!row[b]) continue;
      if (first < 0) first = int(b);
      last = int(b);
    }
    if (first < 0) continue;
    // The padding bits past the width are never set.
    int lx = first * 8;
    while (!(row[first] & (0x80 >> (lx & 7)))) ++lx;
    int rx = last * 8 + 7;
    while (!(row[last] & (0x80 >> (rx & 7)))) --rx;
    x1 = std::min(x1, lx), x2 = std::max(x2, rx);
    y1 = std::min(y1, y), y2 = y;
  }
  if (x2 < 0) {
    fX1 = fY1 = 0;
    fX2 = fY2 = -1;
  } else {
    fX1 = x1, fX2 = x2, fY1 = y1, fY2 = y2;
  }
}

int64_t TQXMask::Count() const {
  int64_t n = 0;
  for (uint8_t b : fBits) n += __builtin_popcount(b);
  return n;
}

// ---------------------------------------------------------------------------
// Shapes

namespace {

void Apply(TQXMask& mask, int y, int x1, int x2, TQXSelectionMode mode) {
  mask.SetSpan(y, x1, x2, mode != qxsmSubtract);
}

void Begin(TQXMask& mask, TQXSelectionMode mode) {
  if (mode == qxsmReplace) mask.Clear();
}

void End(TQXMask& mask, TQXSelectionMode mode) {
  if (mode == qxsmSubtract) mask.RecomputeBounds();
}

}  // namespace

void QXMaskRectangle(TQXMask& mask, int x1, int y1, int x2, int y2, TQXSelectionMode mode) {
  Begin(mask, mode);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, mask.Height() - 1);
  for (int y = y1; y <= y2; ++y) Apply(mask, y, x1, x2, mode);
  End(mask, mode);
}

void QXMaskEllipse(TQXMask& mask, int x1, int y1, int x2, int y2, TQXSelectionMode mode) {
  Begin(mask, mode);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Centre and radii of the ellipse over the pixels' area x1 .. x2 + 1.
  const double cx = (double(x1) + x2 + 1) / 2, cy = (double(y1) + y2 + 1) / 2;
  const double rx = (double(x2) - x1 + 1) / 2, ry = (double(y2) - y1 + 1) / 2;
  const int ya = std::max(y1, 0), yb = std::min(y2, mask.Height() - 1);
  for (int y = ya; y <= yb; ++y) {
    const double t = (y + 0.5 - cy) / ry;
    const double q = 1 - t * t;
    if (q <= 0) continue;
    const double half = rx * std::sqrt(q);
    // Centres strictly inside: cx - half < x + 0.5 < cx + half.
    const double lo = cx - half - 0.5, hi = cx + half - 0.5;
    int xa = int(std::floor(lo)) + 1;
    int xb = int(std::ceil(hi)) - 1;
    xa = std::max(xa, x1);
    xb = std::min(xb, x2);
    if (xa <= xb) Apply(mask, y, xa, xb, mode);
  }
  End(mask, mode);
}

void QXMaskPolygon(TQXMask& mask, std::span<const TPoint> points, TQXSelectionMode mode) {
  Begin(mask, mode);
  const size_t n = points.size();
  if (n >= 3) {
    struct Edge {
      int64_t ya, yb;  // ya < yb; the edge covers sample rows ya .. yb - 1
      double x, dx;    // x at row ya, step per row
    };
    std::vector<Edge> edges;
    edges.reserve(n);
    int64_t ymin = INT64_MAX, ymax = INT64_MIN;
    for (size_t i = 0; i < n; ++i) {
      const TPoint a = points[i], b = points[(i + 1) % n];
      if (a.Y == b.Y) continue;
      const TPoint& t = a.Y < b.Y ? a : b;
      const TPoint& u = a.Y < b.Y ? b : a;
      const double dx = (double(u.X) - t.X) / (double(u.Y) - t.Y);
      edges.push_back({t.Y, u.Y, double(t.X), dx});
      ymin = std::min<int64_t>(ymin, t.Y);
      ymax = std::max<int64_t>(ymax, u.Y);
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.ya < q.ya; });
    const int64_t y0 = std::max<int64_t>(ymin, 0), y1 = std::min<int64_t>(ymax - 1, mask.Height() - 1);
    size_t next = 0;
    std::vector<const Edge*> active;
    std::vector<double> xs;
    for (int64_t y = y0; y <= y1; ++y) {
      while (next < edges.size() && edges[next].ya <= y) active.push_back(&edges[next++]);
      std::erase_if(active, [y](const Edge* e) { return e->yb <= y; });
      xs.clear();
      for (const Edge* e : active) xs.push_back(e->x + (double(y) - e->ya) * e->dx);
      std::sort(xs.begin(), xs.end());
      for (size_t k = 0; k + 1 < xs.size(); k += 2) {
        // Pixels whose sample x satisfies xs[k] <= x < xs[k + 1].
        const double a = std::ceil(xs[k]), b = std::ceil(xs[k + 1]) - 1;
        if (a > b) continue;
        const int xa = int(std::clamp(a, -1.0, double(mask.Width())));
        const int xb = int(std::clamp(b, -1.0, double(mask.Width())));
        Apply(mask, int(y), xa, xb, mode);
      }
    }
  }
  End(mask, mode);
}

// ---------------------------------------------------------------------------
// Seed fill

int64_t QXSeedFill(TQXBitmap& bitmap, int sx, int sy, int tolerance, TQXMask& region) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
    region.Allocate(0, 0);
    return -1;
  }
  region.Allocate(w, h);
  const int tol = std::clamp(tolerance, 0, 255);
  const bool rgb24 = bitmap.GetPixelFormat() == qx24RGB;
  auto colour = [&](int x, int y) -> TRGB { return rgb24 ? *bitmap.PPixels_qx24RGB(x, y) : bitmap.GetPixels(x, y); };
  const TRGB seed = colour(sx, sy);
  auto near = [&](int x, int y) {
    const TRGB c = colour(x, y);
    return std::abs(int(c.r) - seed.r) <= tol && std::abs(int(c.g) - seed.g) <= tol &&
           std::abs(int(c.b) - seed.b) <= tol;
  };
  auto joins = [&](int x, int y) { return !region.Get(x, y) && near(x, y); };

  // Spans of the row above or below a filled span still to be looked at:
  // (row of the filled span, left, right, direction to look in). The stack
  // grows as far as the region needs; nothing is ever dropped.
  struct Seg {
    int y, xl, xr, dy;
  };
  std::vector<Seg> stack;
  auto push = [&](int y, int xl, int xr, int dy) {
    if (y + dy >= 0 && y + dy < h) stack.push_back({y, xl, xr, dy});
  };
  int64_t count = 0;
  auto fill = [&](int y, int xa, int xb) {
    region.SetSpan(y, xa, xb, true);
    count += xb - xa + 1;
  };
  push(sy, sx, sx, 1);
  push(sy + 1, sx, sx, -1);
  while (!stack.empty()) {
    const Seg s = stack.back();
    stack.pop_back();
    const int y = s.y + s.dy, x1 = s.xl, x2 = s.xr, dy = s.dy;
    int x = x1;
    while (x >= 0 && joins(x, y)) --x;
    int l;
    if (x < x1) {
      fill(y, x + 1, x1);
      l = x + 1;
      if (l < x1) push(y, l, x1 - 1, -dy);
      x = x1 + 1;
    } else {
      // Skip to the next joining pixel within the parent span.
      for (++x; x <= x2 && !joins(x, y); ++x) {
      }
      l = x;
      if (x > x2) continue;
    }
    do {
      const int start = x;
      while (x < w && joins(x, y)) ++x;
      if (x > start) fill(y, start, x - 1);
      push(y, l, x - 1, dy);
      if (x > x2 + 1) push(y, x2 + 1, x - 1, -dy);
      for (++x; x <= x2 && !joins(x, y); ++x) {
      }
      l = x;
    } while (x <= x2);
  }
  return count;
}

// ---------------------------------------------------------------------------
// Outline tracing
//
// The outline lives on a grid four times finer than the pixels: box pixel
// (c, r) covers cells 4c + 2 .. 4c + 5 of rows 4r + 2 .. 4r + 5, and the
// outline is every cell outside the region with a region cell as its left,
// right, upper or lower neighbour. A cell's state follows from the mask
// alone, so the grid is never stored: only the cells the chain has visited
// are remembered.

namespace {

struct TBoxGrid {
  const TQXMask& box;  // the region, box pixel (c, r) at mask (c, r)
  int64_t bw, bh;

  bool Inside(int64_t gx, int64_t gy) const {
    if (gx < 2 || gy < 2) return false;
    const int64_t c = (gx - 2) >> 2, r = (gy - 2) >> 2;
    if (c >= bw || r >= bh) return false;
    return box.Get(int(c), int(r));
  }
  bool Outline(int64_t gx, int64_t gy) const {
    return !Inside(gx, gy) &&
           (Inside(gx - 1, gy) || Inside(gx + 1, gy) || Inside(gx, gy - 1) || Inside(gx, gy + 1));
  }
};

// The neighbour directions in the order they are tried, with their codes.
constexpr int kDirX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int kDirY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr int kDirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
// The move of each code.
constexpr int kCodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kCodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

int CodeOf(int dx, int dy) {
  for (int c = 0; c < 8; ++c)
    if (kCodeX[c] == dx && kCodeY[c] == dy) return c;
  return -1;
}

// The outline of every set pixel of `box` (bw x bh, the region's bounding
// box placed at (minX, minY) of the image), appended to `out`.
void TraceBox(const TQXMask& box, int minX, int minY, std::vector<TPoint>& out) {
  const TBoxGrid g{box, box.Width(), box.Height()};
  if (box.IsEmpty()) return;
  // Start: the outline cell nearest the corner (1, 1) of the outline's
  // extent (the box always has a pixel in its first row and column), the
  // topmost and then leftmost of equally near ones. Outline cells face a
  // region pixel across one of its sides; a side's cell nearest the corner
  // is its first one.
  struct Best {
    int64_t d = INT64_MAX, gy = 0, gx = 0;
    void Offer(int64_t gx_, int64_t gy_) {
      const int64_t d_ = (gx_ - 1) * (gx_ - 1) + (gy_ - 1) * (gy_ - 1);
      if (d_ < d || (d_ == d && (gy_ < gy || (gy_ == gy && gx_ < gx)))) d = d_, gy = gy_, gx = gx_;
    }
  } best;
  for (int r = 0; r < box.Height(); ++r) {
    // No cell of a lower row can come nearer.
    if (int64_t(4) * r * 4 * r > best.d) break;
    for (int c = 0; c < box.Width(); ++c) {
      if (!box.Get(c, r)) continue;
      const int64_t gc = int64_t(4) * c, gr = int64_t(4) * r;
      if (c == 0 || !box.Get(c - 1, r)) best.Offer(gc + 1, gr + 2);
      if (r == 0 || !box.Get(c, r - 1)) best.Offer(gc + 2, gr + 1);
      if (c + 1 == box.Width() || !box.Get(c + 1, r)) best.Offer(gc + 6, gr + 2);
      if (r + 1 == box.Height() || !box.Get(c, r + 1)) best.Offer(gc + 2, gr + 6);
    }
  }
  const int64_t sx = best.gx, sy = best.gy;
  std::unordered_set<uint64_t> visited;
  auto key = [](int64_t x, int64_t y) { return (uint64_t(y) << 32) | uint64_t(x); };
  auto open = [&](int64_t x, int64_t y) { return g.Outline(x, y) && !visited.count(key(x, y)); };
  visited.insert(key(sx, sy));
  std::vector<uint8_t> codes;
  int64_t cx = sx, cy = sy;
  int last = 4;  // (1, -1)
  for (;;) {
    if (open(cx + kDirX[last], cy + kDirY[last])) {
      cx += kDirX[last];
      cy += kDirY[last];
      visited.insert(key(cx, cy));
      codes.push_back(uint8_t(kDirCode[last]));
    }
    int k = 0;
    for (; k < 8; ++k)
      if (open(cx + kDirX[k], cy + kDirY[k])) break;
    if (k == 8) break;
    cx += kDirX[k];
    cy += kDirY[k];
    visited.insert(key(cx, cy));
    codes.push_back(uint8_t(kDirCode[k]));
    last = k;
  }
  const int64_t ddx = sx - cx, ddy = sy - cy;
  if ((ddx || ddy) && std::abs(ddx) <= 1 && std::abs(ddy) <= 1) codes.push_back(uint8_t(CodeOf(int(ddx), int(ddy))));

  int64_t px = sx + int64_t(4) * minX - 1, py = sy + int64_t(4) * minY - 1;
  auto emit = [&] { out.push_back(TPoint{int32_t(px / 4), int32_t(py / 4)}); };
  emit();
  int prev = codes.empty() ? 0 : codes[0];
  for (uint8_t c : codes) {
    if (c != prev) emit();
    px += kCodeX[c];
    py += kCodeY[c];
    prev = c;
  }
}

// The part of `mask` inside its bounds as a mask of its own, optionally
// widened by 3 x 3 within those bounds.
TQXMask BoxOf(const TQXMask& mask, bool dilate) {
  const int bw = mask.X2() - mask.X1() + 1, bh = mask.Y2() - mask.Y1() + 1;
  TQXMask box(bw, bh);
  for (int r = 0; r < bh; ++r)
    for (int c = 0; c < bw; ++c) {
      if (!mask.Get(mask.X1() + c, mask.Y1() + r)) continue;
      if (dilate) {
        for (int dy = -1; dy <= 1; ++dy) box.SetSpan(r + dy, c - 1, c + 1, true);
      } else {
        box.SetPixel(c, r, true);
      }
    }
  return box;
}

}  // namespace

std::vector<TPoint> QXTraceRegionOutline(const TQXMask& region, bool dilate) {
  std::vector<TPoint> out;
  if (region.IsEmpty()) return out;
  const TQXMask box = BoxOf(region, dilate);
  TraceBox(box, region.X1(), region.Y1(), out);
  return out;
}

std::vector<TPoint> QXTraceMaskOutlines(const TQXMask& mask) {
  std::vector<TPoint> out;
  if (mask.IsEmpty()) return out;
  TQXMask done(mask.Width(), mask.Height());
  struct Span {
    int y, l, r;
  };
  std::vector<Span> spans;
  std::vector<TPoint> seeds;
  auto free = [&](int x, int y) { return mask.Get(x, y) && !done.Get(x, y); };
  for (int y = mask.Y1(); y <= mask.Y2(); ++y) {
    for (int x = mask.X1(); x <= mask.X2(); ++x) {
      const int64_t b = x >> 3;
      // Whole bytes with nothing new are skipped.
      if (!(mask.Row(y)[b] & ~done.Row(y)[b])) {
        x = int(b * 8 + 7);
        continue;
      }
      if (!free(x, y)) continue;
      // One 4-connected group, gathered as spans.
      spans.clear();
      seeds.assign(1, TPoint{x, y});
      int gx1 = x, gx2 = x, gy1 = y, gy2 = y;
      while (!seeds.empty()) {
        const TPoint s = seeds.back();
        seeds.pop_back();
        if (!free(s.X, s.Y)) continue;
        int l = s.X, r = s.X;
        while (l > 0 && free(l - 1, s.Y)) --l;
        while (r + 1 < mask.Width() && free(r + 1, s.Y)) ++r;
        done.SetSpan(s.Y, l, r, true);
        spans.push_back({s.Y, l, r});
        gx1 = std::min(gx1, l), gx2 = std::max(gx2, r);
        gy1 = std::min(gy1, s.Y), gy2 = std::max(gy2, s.Y);
        for (int ny : {s.Y - 1, s.Y + 1}) {
          if (ny < 0 || ny >= mask.Height()) continue;
          for (int k = l; k <= r; ++k) {
            if (!free(k, ny)) continue;
            seeds.push_back(TPoint{k, ny});
            while (k + 1 <= r && free(k + 1, ny)) ++k;
          }
        }
      }
      TQXMask box(gx2 - gx1 + 1, gy2 - gy1 + 1);
      for (const Span& s : spans) box.SetSpan(s.y - gy1, s.l - gx1, s.r - gx1, true);
      out.push_back(TPoint{kQXOutlineSeparator, 0});
      TraceBox(box, gx1, gy1, out);
    }
  }
  return out;
}
