// The rectangle render wrapper, the stretch-copy, the alpha-compositing
// merge, region-of-interest bitmaps and canvases, and alpha feathering.
#include "view/compositing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/qx_round.h"
#include "view/resample.h"
#include "view/row_bands.h"

using qx::TRect;
using qx::ForRowBands;
using qx::Trunc;

namespace {

// The window (winX, winY, w, h) of src scaled to fullW x fullH by nearest
// neighbour, in src's format, with its alpha channel scaled likewise. Null
// when it cannot be allocated.
std::unique_ptr<TQXBitmap> ScaledNearest(TQXBitmap& src, int64_t fullW, int64_t fullH, int64_t winX, int64_t winY,
                                         int w, int h) {
  const int sw = src.GetWidth(), sh = src.GetHeight();
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || fullW <= 0 || fullH <= 0) return nullptr;
  auto out = std::make_unique<TQXBitmap>();
  out->SetLocation(qxMemory);
  if (!out->Allocate(w, h, src.GetPixelFormat())) return nullptr;
  if (src.GetPixelFormat() == qx8p) src.CopyPaletteTo(*out);
  std::vector<int> cols(size_t(w), 0);
  for (int x = 0; x < w; ++x) cols[size_t(x)] = int(std::clamp<int64_t>((winX + x) * sw / fullW, 0, sw - 1));
  const int bits = src.GetBitCount();
  auto scaleRows = [&](TQXBitmap& from, TQXBitmap& to, int bpp) {
    for (int y = 0; y < h; ++y) {
      const int sy = int(std::clamp<int64_t>((winY + y) * sh / fullH, 0, sh - 1));
      if (bpp == 1) {
        for (int x = 0; x < w; ++x) to.SetPixels_qx1g(x, y, from.GetPixels_qx1g(cols[size_t(x)], sy));
        continue;
      }
      const uint8_t* s = static_cast<const uint8_t*>(from.GetScanLine(sy));
      uint8_t* d = static_cast<uint8_t*>(to.GetScanLine(y));
      const int bytes = bpp / 8;
      for (int x = 0; x < w; ++x) std::memcpy(d + size_t(x) * bytes, s + size_t(cols[size_t(x)]) * bytes, size_t(bytes));
    }
  };
  scaleRows(src, *out, bits);
  if (TQXBitmap* a = src.GetAlphaChannelOpt(); a && a->GetWidth() == sw && a->GetHeight() == sh) {
    TQXBitmap* oa = out->GetAlphaChannel();
    scaleRows(*a, *oa, 8);
    oa->SetFull(a->GetFull());
  }
  return out;
}

// The source alpha channel when it can be read at the source's size.
TQXBitmap* UsableAlpha(TQXBitmap& b) {
  TQXBitmap* a = b.GetAlphaChannelOpt();
  if (!a || a->GetWidth() != b.GetWidth() || a->GetHeight() != b.GetHeight() || a->GetPixelFormat() != qx8g)
    return nullptr;
  return a;
}

// The destination alpha channel at the destination's size (created opaque).
TQXBitmap* DestAlpha(TQXBitmap& b) {
  TQXBitmap* a = b.GetAlphaChannel();
  if (a && (a->GetWidth() != b.GetWidth() || a->GetHeight() != b.GetHeight() || a->GetPixelFormat() != qx8g)) {
    b.SyncAlphaChannel();
    a = b.GetAlphaChannel();
  }
  return a;
}

// Round(n / d), ties to even, for n >= 0 and d > 0.
inline int RoundDiv(uint32_t n, uint32_t d) {
  const uint32_t q = n / d, r = n - q * d;
  return int(2 * r > d || (2 * r == d && (q & 1)) ? q + 1 : q);
}

// The common merge: normal operation, whole alpha values (opacity 1), a
// 24-bit destination. Source pixels are TRGB with a separate alpha row, or
// TRGBA. Returns the smallest destination alpha written.
// Round(x / 255) for 0 <= x <= 65025 (never a tie: 255 is odd).
inline uint32_t Div255(uint32_t x) { return ((x + 128) * 257) >> 16; }

template <bool kRGBA>
int MergeRowNormal(TRGB* d, uint8_t* da, const void* srcRow, const uint8_t* sa, int n, int transparency) {
  int minAlpha = 255;
  for (int i = 0; i < n; ++i) {
    TRGB s;
    uint32_t a;
    if constexpr (kRGBA) {
      const TRGBA p = static_cast<const TRGBA*>(srcRow)[i];
      s = TRGB{p.b, p.g, p.r};
      a = p.a;
    } else {
      s = static_cast<const TRGB*>(srcRow)[i];
      a = sa ? sa[i] : 255;
    }
    const uint32_t m = std::min<uint32_t>(a, uint32_t(transparency));
    const uint32_t dA = da[i];
    if (dA == 255) {
      // An opaque destination stays opaque: Round((s m + d (255 - m)) / 255).
      if (m == 255) {
        d[i] = s;
      } else if (m != 0) {
        const uint32_t k = 255 - m;
        d[i] = TRGB{uint8_t(Div255(s.b * m + d[i].b * k)), uint8_t(Div255(s.g * m + d[i].g * k)),
                    uint8_t(Div255(s.r * m + d[i].r * k))};
      }
      continue;
    }
    const uint32_t wd = (255 - m) * dA;  // w x 65025
    const uint32_t den = 255 * m + wd;   // oA x 65025
    if (den == 0) {
      d[i] = s;
      da[i] = 0;
    } else {
      const uint32_t ms = 255 * m;
      d[i] = TRGB{uint8_t(RoundDiv(s.b * ms + d[i].b * wd, den)), uint8_t(RoundDiv(s.g * ms + d[i].g * wd, den)),
                  uint8_t(RoundDiv(s.r * ms + d[i].r * wd, den))};
      da[i] = uint8_t((den + 127) / 255);
    }
    minAlpha = std::min<int>(minAlpha, da[i]);
  }
  return minAlpha;
}

}  // namespace

// ---------------------------------------------------------------------------
// Render wrapper

void RenderToTQXBitmapEx(TQXBitmap& src, TQXBitmap& dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                         int ySrc, int dxSrc, int dySrc, bool bEnableAlpha, int Transparency,
                         TResampleFilter Filter, TQXRenderOperation RenderOperation, double Opacity) {
  TQXRenderParams p;
  p.xDst = xDst;
  p.yDst = yDst;
  p.dxDst = dxDst;
  p.dyDst = dyDst;
  p.xSrc = xSrc;
  p.ySrc = ySrc;
  p.dxSrc = dxSrc;
  p.dySrc = dySrc;
  p.EnableAlpha = bEnableAlpha;
  p.SolidBackground = false;
  p.Transparency = QXClampTransparency(Transparency);
  p.Opacity = QXClampOpacity(Opacity);
  p.Filter = Filter;
  p.Operation = RenderOperation;
  RenderToTQXBitmap(src, dest, p);
}

// ---------------------------------------------------------------------------
// Stretch-copy

namespace {

// The part (x0, y0) - (x1, y1) (half-open, inside the destination) of a
// bilevel source rectangle reduced to dxDst x dyDst: each pixel is the share
// of white in the source pixels it covers, as a gray.
std::unique_ptr<TQXBitmap> ReduceBilevel(TQXBitmap& src, int64_t xSrc, int64_t ySrc, int64_t dxSrc, int64_t dySrc,
                                         int64_t xDst, int64_t yDst, int64_t dxDst, int64_t dyDst, int64_t x0,
                                         int64_t y0, int64_t x1, int64_t y1) {
  const int64_t sw = src.GetWidth(), sh = src.GetHeight();
  auto out = std::make_unique<TQXBitmap>();
  out->SetLocation(qxMemory);
  if (!out->Allocate(int(x1 - x0), int(y1 - y0), qx24RGB)) return nullptr;
  auto span = [](int64_t k, int64_t start, int64_t dS, int64_t dD, int64_t limit, int64_t& a, int64_t& b) {
    a = std::clamp<int64_t>(start + k * dS / dD, 0, limit - 1);
    b = std::clamp<int64_t>(start + (k + 1) * dS / dD, a + 1, limit);
  };
  std::vector<int64_t> ca(size_t(x1 - x0)), cb(size_t(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) span(x - xDst, xSrc, dxSrc, dxDst, sw, ca[size_t(x - x0)], cb[size_t(x - x0)]);
  std::vector<uint32_t> white(size_t(x1 - x0));
  for (int64_t y = y0; y < y1; ++y) {
    int64_t ra, rb;
    span(y - yDst, ySrc, dySrc, dyDst, sh, ra, rb);
    std::fill(white.begin(), white.end(), 0);
    for (int64_t r = ra; r < rb; ++r) {
      const uint8_t* s = static_cast<const uint8_t*>(src.GetScanLine(int(r)));
      for (size_t i = 0; i < white.size(); ++i)
        for (int64_t c = ca[i]; c < cb[i]; ++c) white[i] += (s[c >> 3] >> (7 - (c & 7))) & 1;
    }
    TRGB* d = static_cast<TRGB*>(out->GetScanLine(int(y - y0)));
    for (size_t i = 0; i < white.size(); ++i) {
      const uint64_t area = uint64_t(cb[i] - ca[i]) * uint64_t(rb - ra);
      const uint8_t v = uint8_t((510 * uint64_t(white[i]) + area) / (2 * area));
      d[i] = TRGB{v, v, v};
    }
  }
  return out;
}

}  // namespace

namespace {

// Sets the rectangle (half-open, inside dest) of dest's alpha channel to v.
void FillAlpha(TQXBitmap& dest, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v) {
  TQXBitmap* dAlpha = DestAlpha(dest);
  if (!dAlpha) return;
  // An opaque channel already holds every opaque value.
  if (v != 255 || !dAlpha->GetFull())
    for (int64_t y = y0; y < y1; ++y)
      std::memset(static_cast<uint8_t*>(dAlpha->GetScanLine(int(y))) + x0, v, size_t(x1 - x0));
  if (v < 255) dAlpha->SetFull(false);
  dAlpha->Changed();
}

}  // namespace

void StretchRectTo(TQXBitmap& src, TQXBitmap& dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                   int dxSrc, int dySrc, TResampleFilter Filter, int Transparency, double Opacity) {
  if (&src == &dest) return;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  if (dest.GetPixelFormat() != qx24RGB || dest.IsEmpty() || src.IsEmpty()) return;
  const int sw = src.GetWidth(), sh = src.GetHeight();
  const int dw = dest.GetWidth(), dh = dest.GetHeight();
  const TQXPixelFormat spf = src.GetPixelFormat();
  // With a filter and a size change only the part inside the destination is
  // built, as a 24-bit picture, and then copied. A bilevel image reduced
  // horizontally averages to grays (the share of white); anything else is
  // resampled with the filter, its alpha channel with it. The source
  // rectangle's edge pixels repeat beyond it.
  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    const int64_t cx0 = std::max<int64_t>(xDst, 0), cx1 = std::min<int64_t>(int64_t(xDst) + dxDst, dw);
    const int64_t cy0 = std::max<int64_t>(yDst, 0), cy1 = std::min<int64_t>(int64_t(yDst) + dyDst, dh);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    std::unique_ptr<TQXBitmap> part;
    if (spf == qx1g && !src.HasAlphaChannel() && dxSrc >= dxDst) {
      part = ReduceBilevel(src, xSrc, ySrc, dxSrc, dySrc, xDst, yDst, dxDst, dyDst, cx0, cy0, cx1, cy1);
    } else if (QXIsSmoothFilter(Filter)) {
      TQXResampleGeometry g;
      g.SrcX = xSrc;
      g.SrcY = ySrc;
      g.SrcWidth = dxSrc;
      g.SrcHeight = dySrc;
      g.DstWidth = dxDst;
      g.DstHeight = dyDst;
      g.OutX = cx0 - xDst;
      g.OutY = cy0 - yDst;
      g.OutWidth = int(cx1 - cx0);
      g.OutHeight = int(cy1 - cy0);
      // The source rectangle, kept inside the source.
      g.Clamp = TRect{std::clamp(xSrc, 0, sw - 1), std::clamp(ySrc, 0, sh - 1),
                      int(std::clamp<int64_t>(int64_t(xSrc) + dxSrc, 1, sw)),
                      int(std::clamp<int64_t>(int64_t(ySrc) + dySrc, 1, sh))};
      if (g.Clamp.IsEmpty()) g.Clamp = TRect{g.Clamp.Left, g.Clamp.Top, g.Clamp.Left + 1, g.Clamp.Top + 1};
      auto source = QXDisplaySource(src, true);
      if (source->Channels() == 3) {
        // No alpha to carry: the filtered rows go straight into dest.
        const size_t bytes = size_t(cx1 - cx0) * 3;
        if (QXResample(Filter, g, *source, [&](int j, const uint8_t* row) {
              std::memcpy(static_cast<uint8_t*>(dest.GetScanLine(int(cy0) + j)) + cx0 * 3, row, bytes);
            })) {
          FillAlpha(dest, cx0, cy0, cx1, cy1, uint8_t(Trunc(QXClampOpacity(Opacity) * QXClampTransparency(Transparency))));
          dest.Changed();
          return;
        }
      }
      part = QXResampleDisplay(src, Filter, g, true);
    }
    if (part) {
      StretchRectTo(*part, dest, int(cx0), int(cy0), part->GetWidth(), part->GetHeight(), 0, 0, part->GetWidth(),
                    part->GetHeight(), rfNone, Transparency, Opacity);
      return;
    }
    // rfNearest, or no memory for the part: nearest neighbour below.
  }
  const int transparency = QXClampTransparency(Transparency);
  const double opacity = QXClampOpacity(Opacity);

  // Ratios in 14-bit fixed point, kept (rather than exact division) so the
  // pixels match those drawn before; the products are 64-bit, so sources
  // wider than 2^17 pixels map correctly.
  const int64_t ry = Trunc(double(dySrc) / dyDst * 16384), rx = Trunc(double(dxSrc) / dxDst * 16384);
  const int64_t x0 = std::max<int64_t>(xDst, 0), x1 = std::min<int64_t>(int64_t(xDst) + dxDst, dw);
  const int64_t y0 = std::max<int64_t>(yDst, 0), y1 = std::min<int64_t>(int64_t(yDst) + dyDst, dh);
  if (x0 >= x1 || y0 >= y1) return;
  const int n = int(x1 - x0);
  TQXBitmap* sAlpha = UsableAlpha(src);
  const bool partialAlpha = sAlpha && !sAlpha->GetFull();
  const bool mapped = rx != 16384 || ry != 16384 || spf == qx1g || partialAlpha;
  // Source indexes are kept inside the source: a rectangle reaching outside
  // it repeats the edge instead of reading past the rows.
  std::vector<int> cols(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int64_t k = x0 + i - xDst;
    const int64_t c = mapped ? xSrc + ((k * rx) >> 14) : xSrc + k;
    cols[size_t(i)] = int(std::clamp<int64_t>(c, 0, sw - 1));
  }
  auto rowOf = [&](int64_t y) {
    const int64_t k = y - yDst;
    const int64_t r = mapped ? ySrc + ((k * ry) >> 14) : ySrc + k;
    return int(std::clamp<int64_t>(r, 0, sh - 1));
  };

  TQXBitmap* dAlpha = DestAlpha(dest);
  int minAlpha = 255;
  if (dAlpha) {
    if (partialAlpha) {
      uint8_t tab[256];
      for (int a = 0; a < 256; ++a) tab[a] = uint8_t(Trunc(opacity * std::min(transparency, a)));
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(sAlpha->GetScanLine(rowOf(y)));
        uint8_t* d = static_cast<uint8_t*>(dAlpha->GetScanLine(int(y))) + x0;
        for (int i = 0; i < n; ++i) {
          d[i] = tab[s[cols[size_t(i)]]];
          minAlpha = std::min<int>(minAlpha, d[i]);
        }
      }
      if (minAlpha < 255) dAlpha->SetFull(false);
      dAlpha->Changed();
    } else {
      FillAlpha(dest, x0, y0, x1, y1, uint8_t(Trunc(opacity * transparency)));
    }
  }

  if (spf == qx1g) {
    for (int64_t y = y0; y < y1; ++y) {
      const int sy = rowOf(y);
      TRGB* d = static_cast<TRGB*>(dest.GetScanLine(int(y))) + x0;
      const uint8_t* s = static_cast<const uint8_t*>(src.GetScanLine(sy));
      for (int i = 0; i < n; ++i) {
        const int c = cols[size_t(i)];
        const uint8_t v = (s[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0;
        d[i] = TRGB{v, v, v};
      }
    }
  } else if (spf == qx24RGB) {
    // Plain row copies are bound by memory, not by a core: one thread.
    ForRowBands(y0, y1, mapped ? n : 0, [&](int64_t ya, int64_t yb, int) {
      for (int64_t y = ya; y < yb; ++y) {
        const TRGB* s = static_cast<const TRGB*>(src.GetScanLine(rowOf(y)));
        TRGB* d = static_cast<TRGB*>(dest.GetScanLine(int(y))) + x0;
        if (!mapped && cols[0] + n <= sw) {
          std::memcpy(d, s + cols[0], size_t(n) * sizeof(TRGB));
        } else {
          for (int i = 0; i < n; ++i) d[i] = s[cols[size_t(i)]];
        }
      }
    });
  }
  dest.Changed();
}

// ---------------------------------------------------------------------------
// Alpha-compositing merge

void MergeWithAlpha(TQXBitmap& dest, TQXBitmap& source, int DstX, int DstY, int DstWidth, int DstHeight,
                    int Transparency, TResampleFilter ResampleFilter, TQXRenderOperation Operation, bool Resample,
                    int SrcX, int SrcY, double Opacity) {
  const TQXPixelFormat spf = source.GetPixelFormat();
  if (spf != qx24RGB && spf != qx32RGB) return;
  if (dest.IsEmpty() || source.IsEmpty() || dest.GetIsAlpha()) return;
  std::unique_ptr<TQXBitmap> tmp;
  TQXBitmap* src = &source;
  if (&dest == &source) {
    tmp = std::make_unique<TQXBitmap>(source);
    src = tmp.get();
  }
  int64_t dstW = DstWidth == -1 ? src->GetWidth() : DstWidth;
  int64_t dstH = DstHeight == -1 ? src->GetHeight() : DstHeight;
  if (dstW <= 0 || dstH <= 0) return;
  // A resampled source is clipped as if it were dstW x dstH; only the part
  // that lands inside the destination is then made.
  const bool resample = Resample && (dstW != src->GetWidth() || dstH != src->GetHeight());
  const int64_t sw = resample ? dstW : src->GetWidth(), sh = resample ? dstH : src->GetHeight();
  const int64_t dw = dest.GetWidth(), dh = dest.GetHeight();

  // Clipped to the destination and to the source alike.
  int64_t dx = DstX, dy = DstY, ox = 0, oy = 0;
  if (dx < 0) {
    ox = -dx;
    dx = 0;
  }
  if (dy < 0) {
    oy = -dy;
    dy = 0;
  }
  const int64_t sx0 = int64_t(SrcX) + ox, sy0 = int64_t(SrcY) + oy;  // source of (dx, dy)
  const int64_t x0 = dx + std::max<int64_t>(0, -sx0), y0 = dy + std::max<int64_t>(0, -sy0);
  const int64_t x1 = std::min({dw, dstW + dx - ox, dx + sw - sx0});
  const int64_t y1 = std::min({dh, dstH + dy - oy, dy + sh - sy0});
  if (x0 >= x1 || y0 >= y1) {
    dest.Changed();
    return;
  }
  const int n = int(x1 - x0);
  int sxStart = int(sx0 + (x0 - dx));
  int64_t syBase = sy0;  // source row of destination row y: syBase + (y - dy)
  if (resample) {
    const int64_t winY = sy0 + (y0 - dy);
    const int m = int(y1 - y0);
    std::unique_ptr<TQXBitmap> scaled;
    if (QXIsSmoothFilter(ResampleFilter)) {
      TQXResampleGeometry g;
      g.SrcWidth = src->GetWidth();
      g.SrcHeight = src->GetHeight();
      g.DstWidth = dstW;
      g.DstHeight = dstH;
      g.OutX = sxStart;
      g.OutY = winY;
      g.OutWidth = n;
      g.OutHeight = m;
      scaled = QXResampleBitmap(*src, ResampleFilter, g);
    } else {
      scaled = ScaledNearest(*src, dstW, dstH, sxStart, winY, n, m);
    }
    if (!scaled) return;
    tmp = std::move(scaled);
    src = tmp.get();
    sxStart = 0;
    syBase = sy0 - winY;
  }

  const int transparency = QXClampTransparency(Transparency);
  const double opacity = QXClampOpacity(Opacity);
  const bool exact = opacity == 1.0;
  double sATab[256];  // sA for each source alpha value
  for (int a = 0; a < 256; ++a) sATab[a] = opacity * std::min(a, transparency) / 255.0;

  TQXBitmap* sAlpha = spf == qx24RGB ? UsableAlpha(*src) : nullptr;
  TQXBitmap* dAlpha = DestAlpha(dest);
  if (!dAlpha) return;
  const bool direct = dest.GetPixelFormat() == qx24RGB;
  std::vector<TRGB> sbuf(static_cast<size_t>(n)), dbuf(direct ? 0 : static_cast<size_t>(n)),
      obuf(static_cast<size_t>(n));
  std::vector<uint8_t> sabuf(size_t(n), 255);
  int minAlpha = 255;

  if (exact && direct && Operation == qxlNormal) {
    int bandMin[4] = {255, 255, 255, 255};
    ForRowBands(y0, y1, n, [&](int64_t ya, int64_t yb, int band) {
      int mn = 255;
      for (int64_t y = ya; y < yb; ++y) {
        const int sy = int(syBase + (y - dy));
        TRGB* d = static_cast<TRGB*>(dest.GetScanLine(int(y))) + x0;
        uint8_t* da = static_cast<uint8_t*>(dAlpha->GetScanLine(int(y))) + x0;
        const int m =
            spf == qx32RGB
                ? MergeRowNormal<true>(d, da, static_cast<const TRGBA*>(src->GetScanLine(sy)) + sxStart, nullptr, n,
                                       transparency)
                : MergeRowNormal<false>(d, da, static_cast<const TRGB*>(src->GetScanLine(sy)) + sxStart,
                                        sAlpha ? static_cast<const uint8_t*>(sAlpha->GetScanLine(sy)) + sxStart
                                               : nullptr,
                                        n, transparency);
        mn = std::min(mn, m);
      }
      bandMin[band] = mn;
    });
    for (int m : bandMin) minAlpha = std::min(minAlpha, m);
  }
  for (int64_t y = y0; y < y1 && !(exact && direct && Operation == qxlNormal); ++y) {
    const int sy = int(syBase + (y - dy));
    // Source colours and alpha of this row.
    const TRGB* s;
    const uint8_t* sa;
    if (spf == qx24RGB) {
      s = static_cast<const TRGB*>(src->GetScanLine(sy)) + sxStart;
      sa = sAlpha ? static_cast<const uint8_t*>(sAlpha->GetScanLine(sy)) + sxStart : sabuf.data();
    } else {
      const TRGBA* p = static_cast<const TRGBA*>(src->GetScanLine(sy)) + sxStart;
      for (int i = 0; i < n; ++i) {
        sbuf[size_t(i)] = TRGB{p[i].b, p[i].g, p[i].r};
        sabuf[size_t(i)] = p[i].a;
      }
      s = sbuf.data();
      sa = sabuf.data();
    }
    TRGB* d;
    if (direct) {
      d = static_cast<TRGB*>(dest.GetScanLine(int(y))) + x0;
    } else {
      for (int i = 0; i < n; ++i) dbuf[size_t(i)] = dest.GetPixels(int(x0 + i), int(y));
      d = dbuf.data();
    }
    uint8_t* da = static_cast<uint8_t*>(dAlpha->GetScanLine(int(y))) + x0;
    const TRGB* o = s;
    if (Operation != qxlNormal) {
      QXBlendRow(Operation, s, d, obuf.data(), n, int(y));
      o = obuf.data();
    }
    for (int i = 0; i < n; ++i) {
      const int dA = da[i];
      if (exact) {
        // With whole alpha values the formula is a ratio of integers,
        // rounded exactly (ties to even) with no floating point.
        const uint32_t m = uint32_t(std::min<int>(sa[i], transparency));
        if (dA == 255) {
          if (m == 255) {
            d[i] = o[i];
          } else if (m != 0) {
            const uint32_t k = 255 - m;
            d[i] = TRGB{uint8_t((o[i].b * m + d[i].b * k + 127) / 255), uint8_t((o[i].g * m + d[i].g * k + 127) / 255),
                        uint8_t((o[i].r * m + d[i].r * k + 127) / 255)};
          }
          continue;
        }
        const uint32_t wd = (255 - m) * uint32_t(dA);  // w x 65025
        const uint32_t den = 255 * m + wd;             // oA x 65025
        if (den == 0) {
          d[i] = o[i];
          da[i] = 0;
        } else {
          const uint32_t ms = 255 * m;
          d[i] = TRGB{uint8_t(RoundDiv(o[i].b * ms + d[i].b * wd, den)), uint8_t(RoundDiv(o[i].g * ms + d[i].g * wd, den)),
                      uint8_t(RoundDiv(o[i].r * ms + d[i].r * wd, den))};
          da[i] = uint8_t((den + 127) / 255);
        }
      } else {
        const double sA = sATab[sa[i]], dAf = dA / 255.0;
        const double w = (1 - sA) * dAf, oA = sA + w;
        if (oA != 0) {
          auto ch = [&](int ov, int dv) { return uint8_t(std::clamp(qx::Round((ov * sA + dv * w) / oA), 0, 255)); };
          d[i] = TRGB{ch(o[i].b, d[i].b), ch(o[i].g, d[i].g), ch(o[i].r, d[i].r)};
        } else {
          d[i] = o[i];
        }
        da[i] = uint8_t(std::clamp(qx::Round(oA * 255), 0, 255));
      }
      minAlpha = std::min<int>(minAlpha, da[i]);
    }
    if (!direct)
      for (int i = 0; i < n; ++i) dest.SetPixels(int(x0 + i), int(y), dbuf[size_t(i)]);
  }
  if (minAlpha < 255) dAlpha->SetFull(false);
  dAlpha->Changed();
  dest.Changed();
}

// ---------------------------------------------------------------------------
// Regions of interest

std::unique_ptr<TQXROIBitmap> CreateROIBitmap(TQXBitmap& parent, TRect r, TQXPixelFormat ROIPixelFormat,
                                              bool PerformAlphaCompositing) {
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  const int64_t w = int64_t(r.Right) - r.Left + 1, h = int64_t(r.Bottom) - r.Top + 1;
  auto roi = std::make_unique<TQXROIBitmap>(&parent, r);
  roi->SetLocation(qxMemory);
  if (w > INT32_MAX || h > INT32_MAX) {
    roi->Detach();
    return roi;  // empty: nothing to draw on, nothing written back
  }
  if (PerformAlphaCompositing) {
    if (roi->Allocate(int(w), int(h), qx32RGB)) roi->Fill(TRGBA{0, 0, 0, 0});
    return roi;
  }
  const TQXPixelFormat pf = parent.GetPixelFormat() == qxnull ? qx24RGB : parent.GetPixelFormat();
  if (!roi->Allocate(int(w), int(h), pf)) {
    roi->Detach();
    return roi;
  }
  if (pf == qx8p) parent.CopyPaletteTo(*roi);
  roi->Fill(0.0);
  if (parent.HasAlphaChannel() && UsableAlpha(parent)) roi->GetAlphaChannel()->Fill(0.0);
  parent.CopyRectTo(*roi, r.Left, r.Top, 0, 0, int(w), int(h), true);
  if (ROIPixelFormat != qxnull && ROIPixelFormat != pf) roi->SetPixelFormat(ROIPixelFormat);
  roi->SetModified(false);
  return roi;
}

TQXROIBitmap::~TQXROIBitmap() {
  try {
    WriteBack();
  } catch (...) {
    // A region that cannot be written back leaves the parent as it was.
  }
}

void TQXROIBitmap::WriteBack() {
  TQXBitmap* parent = fROIOriginalBitmap;
  fROIOriginalBitmap = nullptr;
  if (!parent || IsEmpty() || parent->IsEmpty()) return;
  const int left = fROIOriginalRect.Left, top = fROIOriginalRect.Top;
  if (GetPixelFormat() == qx32RGB) {
    MergeWithAlpha(*parent, *this, left, top, -1, -1, 255, rfNone, qxlNormal, false, 0, 0, 1.0);
    return;
  }
  // Both copies below clip to the parent, so exactly the part of the
  // rectangle inside it changes.
  const bool alpha = UsableAlpha(*this) && parent->HasAlphaChannel();
  if (GetPixelFormat() != parent->GetPixelFormat()) {
    TQXBitmap conv;
    conv.SetLocation(qxMemory);
    conv.Assign(*this);
    conv.SetPixelFormat(parent->GetPixelFormat());
    conv.CopyRectTo(*parent, 0, 0, left, top, GetWidth(), GetHeight(), alpha);
  } else {
    CopyRectTo(*parent, 0, 0, left, top, GetWidth(), GetHeight(), alpha);
  }
}

TQXROICanvas::TQXROICanvas(std::unique_ptr<TQXROIBitmap> roi, bool antialias)
    : ROIHolder{std::move(roi)}, qx::TQXCanvas(*fROIBitmap, antialias) {}

TQXROICanvas::~TQXROICanvas() {
  // The painter must be done with the rows before they are written back:
  // that happens in ~ROIHolder, after ~TQXCanvas has ended the drawing.
  Flush();
  MoveOrigin(-Origin().X, -Origin().Y);
}

std::unique_ptr<TQXROICanvas> CreateROICanvas(TQXBitmap& parent, TRect r, bool AntiAlias, bool UseGDIPlus,
                                              bool PerformAlphaCompositing) {
  auto roi = CreateROIBitmap(parent, r, qx24RGB, PerformAlphaCompositing);
  if (roi->IsEmpty()) {
    // A canvas needs rows: a 1 x 1 stand-in that writes nothing back.
    roi->Detach();
    roi->Allocate(1, 1, qx24RGB);
  }
  const TRect ordered = roi->fROIOriginalRect;
  // Without the GDI+ path there is no antialiasing.
  auto c = std::make_unique<TQXROICanvas>(std::move(roi), AntiAlias && UseGDIPlus);
  c->MoveOrigin(-ordered.Left, -ordered.Top);
  if (PerformAlphaCompositing) c->SetSourceCopy(true);
  return c;
}

std::unique_ptr<TQXROICanvas> CreateROICanvas(TQXBitmap& parent, bool AntiAlias, bool UseGDIPlus,
                                              bool PerformAlphaCompositing) {
  return CreateROICanvas(parent, TRect{0, 0, parent.GetWidth() - 1, parent.GetHeight() - 1}, AntiAlias, UseGDIPlus,
                         PerformAlphaCompositing);
}

// ---------------------------------------------------------------------------
// Feathering

void FeatherAlphaEdges(TQXBitmap& bitmap, int iFeatherDepth) {
  if (bitmap.GetIsAlpha() || !bitmap.HasAlphaChannel() || bitmap.IsEmpty()) return;
  TQXBitmap* alpha = DestAlpha(bitmap);
  if (!alpha) return;
  const int w = alpha->GetWidth(), h = alpha->GetHeight();
  auto row = [&](int y) { return static_cast<uint8_t*>(alpha->GetScanLine(y)); };
  if (iFeatherDepth > 0) {
    // A depth above 256 would make the step 0 and wipe the channel.
    const int step = std::max(1, 256 / iFeatherDepth);
    // The ramp never raises a pixel above its own alpha: a faint pixel next
    // to a transparent one stays faint.
    auto visit = [step](int& v, uint8_t& a) {
      if (v < a) {
        v = std::min({v + step, 255, int(a)});
        a = uint8_t(v);
      } else {
        v = a;
      }
    };
    for (int y = 0; y < h; ++y) {
      uint8_t* r = row(y);
      int v = 0;
      for (int x = 0; x < w; ++x) visit(v, r[x]);
      v = 0;
      for (int x = w - 1; x >= 0; --x) visit(v, r[x]);
    }
    std::vector<int> v(size_t(w), 0);
    for (int y = 0; y < h; ++y) {
      uint8_t* r = row(y);
      for (int x = 0; x < w; ++x) visit(v[size_t(x)], r[x]);
    }
    std::fill(v.begin(), v.end(), 0);
    for (int y = h - 1; y >= 0; --y) {
      uint8_t* r = row(y);
      for (int x = 0; x < w; ++x) visit(v[size_t(x)], r[x]);
    }
  }
  // Smoothing over a copy: left of the first and right of the last column
  // count as 0, the rows beyond the edges repeat the edge row.
  std::vector<uint8_t> copy(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(copy.data() + size_t(y) * size_t(w), row(y), size_t(w));
  auto at = [&](int x, int y) -> int { return copy[size_t(y) * size_t(w) + size_t(x)]; };
  for (int y = 0; y < h; ++y) {
    uint8_t* r = row(y);
    const int up = std::max(y - 1, 0), down = std::min(y + 1, h - 1);
    for (int x = 0; x < w; ++x) {
      if (at(x, y) == 0) continue;
      const int left = x > 0 ? at(x - 1, y) : 0, right = x + 1 < w ? at(x + 1, y) : 0;
      r[x] = uint8_t((left + right + at(x, up) + at(x, down)) >> 2);
    }
  }
  alpha->SetFull(false);
  alpha->Changed();
  bitmap.Changed();
}
