#include "view/coord_tables.h"

#include <algorithm>

#include "core/qx_round.h"

using qx::Trunc;
using qx::Trunc64;

void TQXCoordTable::Clear() {
  fExists = false;
  fN = fM = 0;
  fS2B = Block{};
  fB2S = Block{};
}

void TQXCoordTable::Build(double zoom, double zoomD100, double d100Zoom, int64_t n, int64_t m,
                          int w) {
  Clear();
  fExists = true;
  fZoomIn = zoom > 100;
  fZoomD100 = zoomD100;
  f100DZoom = d100Zoom;
  fN = n;
  fM = m;
  fW = w;
}

// The tables are defined by two loops that run downward so that, where
// several indexes land on one entry, the smallest one is kept:
//   zoom > 100:  for s = n-1..0: b = Trunc(s * 100/zoom); Bmp2Scr[b] = s; Scr2Bmp[s] = min(b, W-1)
//   zoom <= 100: for b = m-1..0: s = Trunc(b * zoom/100); Bmp2Scr[b] = s; Scr2Bmp[s] = min(b, W-1)
// Entries no loop reaches stay 0. The "smallest index landing on v" is found
// from an estimate and corrected with the very same products, so every entry
// equals what the loops would have written.
int TQXCoordTable::Compute(bool scr2bmp, int64_t i) const {
  const int wMax = std::max(fW - 1, 0);
  if (fZoomIn) {
    if (scr2bmp) {
      if (i < 0 || i >= fN) return 0;
      return std::min(Trunc(double(i) * f100DZoom), wMax);
    }
    if (i < 0 || i > fM) return 0;
    auto T = [&](int64_t s) { return Trunc64(double(s) * f100DZoom); };
    int64_t s = std::clamp<int64_t>(Trunc64(double(i) * fZoomD100), 0, std::max<int64_t>(fN - 1, 0));
    while (s > 0 && T(s - 1) >= i) --s;
    while (s < fN && T(s) < i) ++s;
    if (s >= fN || T(s) != i) return 0;
    return int(s);
  }
  if (!scr2bmp) {
    if (i < 0 || i >= fM) return 0;
    return Trunc(double(i) * fZoomD100);
  }
  if (i < 0 || i > fN) return 0;
  auto T = [&](int64_t b) { return Trunc64(double(b) * fZoomD100); };
  int64_t b = std::clamp<int64_t>(Trunc64(double(i) * f100DZoom), 0, std::max<int64_t>(fM - 1, 0));
  while (b > 0 && T(b - 1) >= i) --b;
  while (b < fM && T(b) < i) ++b;
  if (b >= fM || T(b) != i) return 0;
  return std::min(int(b), wMax);
}

int TQXCoordTable::Scr2Bmp(int64_t i) const { return fExists ? Compute(true, i) : 0; }
int TQXCoordTable::Bmp2Scr(int64_t i) const { return fExists ? Compute(false, i) : 0; }

const int* TQXCoordTable::Window(Block& b, int64_t start, int64_t len, int64_t size, bool scr2bmp) {
  len = std::max<int64_t>(len, 1);
  const int64_t have = int64_t(b.v.size());
  if (!b.v.empty() && start >= b.start && start + len <= b.start + have)
    return b.v.data() + (start - b.start);
  int64_t lo, hi;
  if (size <= kWholeTable) {
    lo = std::min<int64_t>(0, start);
    hi = std::max<int64_t>(size, start + len);
  } else {
    const int64_t slack = std::max<int64_t>(len, 4096);
    lo = start - slack;
    hi = start + len + slack;
  }
  b.start = lo;
  b.v.resize(size_t(hi - lo));
  for (int64_t k = lo; k < hi; ++k) b.v[size_t(k - lo)] = Compute(scr2bmp, k);
  return b.v.data() + (start - lo);
}

const int* TQXCoordTable::Scr2BmpWindow(int64_t start, int64_t len) {
  return Window(fS2B, start, len, fN + 1, true);
}

const int* TQXCoordTable::Bmp2ScrWindow(int64_t start, int64_t len) {
  return Window(fB2S, start, len, fM + 1, false);
}
