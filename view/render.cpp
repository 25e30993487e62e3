#include "view/render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/qx_round.h"
#include "view/compositing.h"
#include "view/resample.h"
#include "bitmap/row_kernels.h"
#include "bitmap/row_render.h"

using qx::TRect;
using qx::Trunc;

namespace {

// Restores a bitmap's access flags when the drawing ends, however it ends.
struct AccessGuard {
  TQXBitmap& b;
  TQXDataAccess saved;
  explicit AccessGuard(TQXBitmap& bmp) : b(bmp), saved(bmp.GetAccess()) { b.SetAccess(qxdRead); }
  ~AccessGuard() { b.SetAccess(saved); }
};

// Source rows as b, g, r bytes. A 24-bit image is read in place; any other
// format has the mapped pixels of a row gathered once per source row by the
// container's own kernels (palette, gray window), after which they sit at
// consecutive positions.
class SourceRows {
 public:
  SourceRows(TQXBitmap& src, const std::vector<int>& cols) : fSrc(src), fCols(cols) {
    if (src.GetPixelFormat() != qx24RGB) {
      fRenderer = std::make_unique<TQXRowRenderer>(src);
      fBuf.resize(cols.size() + 1);
    }
  }
  bool Direct() const { return !fRenderer; }
  const uint8_t* Row(int y) {
    if (!fRenderer) return static_cast<const uint8_t*>(fSrc.GetScanLine(y));
    if (y != fCached) {
      fRenderer->Gather(y, fCols.data(), int(fCols.size()), fBuf.data());
      fCached = y;
    }
    return reinterpret_cast<const uint8_t*>(fBuf.data());
  }

 private:
  TQXBitmap& fSrc;
  const std::vector<int>& fCols;
  std::unique_ptr<TQXRowRenderer> fRenderer;
  std::vector<TRGB> fBuf;
  int fCached = -1;
};

// One destination row of `n` pixels of `dstBytes` bytes each (3 or 4) from a
// source row through byte offsets `off` (3 * column).
void CopyRow(uint8_t* d, const uint8_t* s, const int* off, int n, int dstBytes, bool contiguous) {
  if (dstBytes == 3) {
    if (contiguous) {
      std::memcpy(d, s + off[0], size_t(n) * 3);
      return;
    }
    for (int i = 0; i < n; ++i, d += 3) {
      const uint8_t* p = s + off[i];
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
    }
    return;
  }
  for (int i = 0; i < n; ++i, d += 4) {
    const uint8_t* p = s + off[i];
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | 0xFF000000u;
    std::memcpy(d, &v, 4);
  }
}

inline uint8_t Blend(int d, int s, int e) { return uint8_t(d + ((e * (s - d)) >> 8)); }

void BlendRow(uint8_t* d, const uint8_t* s, const int* off, const uint8_t* a, const int* aoff,
              const int* eTab, int n, int dstBytes) {
  const int eConst = eTab[255];
  for (int i = 0; i < n; ++i, d += dstBytes) {
    const uint8_t* p = s + off[i];
    const int e = a ? eTab[a[aoff[i]]] : eConst;
    d[0] = Blend(d[0], p[0], e);
    d[1] = Blend(d[1], p[1], e);
    d[2] = Blend(d[2], p[2], e);
  }
}

}  // namespace

void QXFillRect(TQXBitmap& dst, const TRect& rcIn, TColor color) {
  const int w = dst.GetWidth(), h = dst.GetHeight();
  TRect rc{std::max(rcIn.Left, 0), std::max(rcIn.Top, 0), std::min(rcIn.Right, w), std::min(rcIn.Bottom, h)};
  if (rc.IsEmpty()) return;
  const TRGB c = TColor2TRGB(color);
  const TQXPixelFormat pf = dst.GetPixelFormat();
  if (pf != qx24RGB && pf != qx32RGB) {
    dst.FillRect(rc.Left, rc.Top, rc.Right - 1, rc.Bottom - 1, double(QXColorToRGB(color)));
    return;
  }
  const int bytes = pf == qx24RGB ? 3 : 4;
  const int n = rc.Width();
  std::vector<uint8_t> row(size_t(n) * size_t(bytes));
  for (int i = 0; i < n; ++i) {
    uint8_t* p = row.data() + size_t(i) * size_t(bytes);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    if (bytes == 4) p[3] = 255;
  }
  for (int y = rc.Top; y < rc.Bottom; ++y)
    std::memcpy(static_cast<uint8_t*>(dst.GetScanLine(y)) + int64_t(rc.Left) * bytes, row.data(), row.size());
  dst.Changed();
}

void RenderToTQXBitmap(TQXBitmap& src, TQXBitmap& dst, const TQXRenderParams& p) {
  // Sizes at or below zero (a view scrolled past its image, a degenerate
  // request) draw nothing rather than run loops with negative bounds.
  if (p.dxDst <= 0 || p.dyDst <= 0 || p.dxSrc <= 0 || p.dySrc <= 0) return;
  const int sw = src.GetWidth(), sh = src.GetHeight();
  const int dw = dst.GetWidth(), dh = dst.GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || src.GetPixelFormat() == qxnull) return;
  AccessGuard guard(src);

  // The maps are those of the whole destination rectangle; clipping only
  // narrows the part that is drawn, so a clipped frame shows exactly the
  // pixels the unclipped one would.
  int64_t x0 = std::max<int64_t>(p.xDst, 0), x1 = std::min<int64_t>(int64_t(p.xDst) + p.dxDst, dw);
  int64_t y0 = std::max<int64_t>(p.yDst, 0), y1 = std::min<int64_t>(int64_t(p.yDst) + p.dyDst, dh);
  if (p.UpdRect) {
    x0 = std::max<int64_t>(x0, p.UpdRect->Left);
    y0 = std::max<int64_t>(y0, p.UpdRect->Top);
    x1 = std::min<int64_t>(x1, p.UpdRect->Right);
    y1 = std::min<int64_t>(y1, p.UpdRect->Bottom);
  }
  if (x0 >= x1 || y0 >= y1) return;
  const int n = int(x1 - x0);

  if (QXIsSmoothFilter(p.Filter) && (p.dxDst != p.dxSrc || p.dyDst != p.dySrc)) {
    // The visible window of the whole rectangle's filtered picture, then
    // drawn unscaled with the same weights and operation. Neighbours outside
    // the source rectangle (a view scrolled into its image) still count.
    TQXResampleGeometry g;
    g.SrcX = p.xSrc;
    g.SrcY = p.ySrc;
    g.SrcWidth = p.dxSrc;
    g.SrcHeight = p.dySrc;
    g.DstWidth = p.dxDst;
    g.DstHeight = p.dyDst;
    g.OutX = x0 - p.xDst;
    g.OutY = y0 - p.yDst;
    g.OutWidth = n;
    g.OutHeight = int(y1 - y0);
    g.Clamp = TRect{0, 0, sw, sh};
    TQXBitmap* a = src.GetAlphaChannelOpt();
    const bool withAlpha = p.EnableAlpha && a && !a->GetFull();
    const TQXPixelFormat df = dst.GetPixelFormat();
    auto source = QXDisplaySource(src, withAlpha);
    if (source->Channels() == 3 && p.Transparency >= 255 && p.Opacity >= 1.0 && p.Operation == qxlNormal &&
        (df == qx24RGB || df == qx32RGB)) {
      // Nothing to blend: the filtered rows go straight into the frame.
      const int bytes = df == qx32RGB ? 4 : 3;
      const bool ok = QXResample(p.Filter, g, *source, [&](int j, const uint8_t* row) {
        uint8_t* d = static_cast<uint8_t*>(dst.GetScanLine(int(y0) + j)) + x0 * bytes;
        if (bytes == 3)
          std::memcpy(d, row, size_t(n) * 3);
        else
          QXRowBGRToBGRX(row, d, n);
      });
      if (ok) {
        dst.Changed();
        return;
      }
    }
    if (auto window = QXResampleDisplay(src, p.Filter, g, withAlpha)) {
      TQXRenderParams q = p;
      q.xDst = int(x0);
      q.yDst = int(y0);
      q.dxDst = q.dxSrc = n;
      q.dyDst = q.dySrc = g.OutHeight;
      q.xSrc = q.ySrc = 0;
      q.XLUT = q.YLUT = nullptr;
      q.XLUTSize = q.YLUTSize = 0;
      q.UpdRect = nullptr;
      q.SolidBackground = false;
      q.Filter = rfNone;
      RenderToTQXBitmap(*window, dst, q);
      return;
    }
    // No memory for the window: nearest neighbour below.
  }

  auto mapOne = [](const int* lut, int lutSize, int64_t k, int64_t dSrc, int64_t dDst, int sStart, int limit) {
    int v = lut && k < lutSize ? lut[k] : Trunc(double(k * dSrc) / double(dDst) + sStart);
    return std::clamp(v, 0, limit - 1);
  };
  std::vector<int> cols(static_cast<size_t>(n));
  int cMin = sw, cMax = 0;
  for (int i = 0; i < n; ++i) {
    int c = mapOne(p.XLUT, p.XLUTSize, x0 + i - p.xDst, p.dxSrc, p.dxDst, p.xSrc, sw);
    cols[size_t(i)] = c;
    cMin = std::min(cMin, c);
    cMax = std::max(cMax, c);
  }
  SourceRows rows(src, cols);
  std::vector<int> off(static_cast<size_t>(n)), aoff(static_cast<size_t>(n));
  bool contiguous = true;
  for (int i = 0; i < n; ++i) {
    off[size_t(i)] = rows.Direct() ? 3 * cols[size_t(i)] : 3 * i;
    aoff[size_t(i)] = cols[size_t(i)];
    if (rows.Direct() && cols[size_t(i)] != cols[0] + i) contiguous = false;
  }

  // Columns more than a cache line apart on a directly read 24-bit source.
  const bool sparse = src.GetPixelFormat() == qx24RGB && n > 1 && (cMax - cMin) / (n - 1) >= 16;
  TQXBitmap* alpha = src.GetAlphaChannelOpt();
  const bool useAlpha = p.EnableAlpha && alpha && !alpha->GetFull() && alpha->GetWidth() == sw &&
                        alpha->GetHeight() == sh && alpha->GetPixelFormat() == qx8g;
  const double opacity = qx::ClampD(p.Opacity, 0.0, 1.0);
  const int transparency = std::clamp(p.Transparency, 0, 255);
  // A blend operation sends every pixel through the blend, also when nothing
  // is transparent: at full weight a channel becomes d + ((255 * (o - d)) >> 8).
  const TQXRenderOperation op = p.Operation < kQXRenderOperationCount ? p.Operation : qxlNormal;
  const bool blend = useAlpha || transparency < 255 || opacity < 1.0 || op != qxlNormal;
  std::vector<TRGB> opSrc, opDst;
  std::vector<int> opOff;
  if (op != qxlNormal) {
    opSrc.resize(size_t(n));
    opDst.resize(size_t(n));
    opOff.resize(size_t(n));
    for (int i = 0; i < n; ++i) opOff[size_t(i)] = 3 * i;
  }
  int eTab[256];
  for (int a = 0; a < 256; ++a) eTab[a] = Trunc(opacity * std::min(transparency, a));

  const TQXPixelFormat df = dst.GetPixelFormat();
  const bool direct = df == qx24RGB || df == qx32RGB;
  const int dstBytes = df == qx32RGB ? 4 : 3;
  // Other destination formats are drawn through a 24-bit row.
  std::unique_ptr<TQXRowConverter> back;
  std::vector<TRGB> wideRow;
  if (!direct) {
    back = std::make_unique<TQXRowConverter>(qx24RGB, df, dw);
    if (!back->Valid()) return;
    wideRow.resize(size_t(dw) + 2);
  }

  int prevSrcRow = -1;
  uint8_t* prevDst = nullptr;
  for (int64_t y = y0; y < y1; ++y) {
    const int sy = mapOne(p.YLUT, p.YLUTSize, y - p.yDst, p.dySrc, p.dyDst, p.ySrc, sh);
    uint8_t* drow = static_cast<uint8_t*>(dst.GetScanLine(int(y)));
    uint8_t* d;
    if (direct) {
      d = drow + x0 * dstBytes;
      if (p.SolidBackground && sy == prevSrcRow && prevDst && op != qxlStereoEven && op != qxlStereoOdd) {
        std::memcpy(d, prevDst, size_t(n) * size_t(dstBytes));
        prevDst = d;
        continue;
      }
    } else {
      QXReadRowAsRGB(dst, int(y), wideRow.data());
      d = reinterpret_cast<uint8_t*>(wideRow.data()) + x0 * 3;
    }
    const uint8_t* s = rows.Row(sy);
    // A reduced image reads one scattered pixel per cache line; asking for
    // the next row's lines now lets their loads overlap with this row's work.
    if (sparse && y + 1 < y1) {
      const int ny = mapOne(p.YLUT, p.YLUTSize, y + 1 - p.yDst, p.dySrc, p.dyDst, p.ySrc, sh);
      if (ny != sy) {
        const uint8_t* ns = static_cast<const uint8_t*>(src.GetScanLine(ny));
        const uint8_t* na = useAlpha ? static_cast<const uint8_t*>(alpha->GetScanLine(ny)) : nullptr;
        for (int i = 0; i < n; ++i) {
          __builtin_prefetch(ns + off[size_t(i)]);
          if (na) __builtin_prefetch(na + aoff[size_t(i)]);
        }
      }
    }
    if (blend) {
      const uint8_t* a = useAlpha ? static_cast<const uint8_t*>(alpha->GetScanLine(sy)) : nullptr;
      const int bytes = direct ? dstBytes : 3;
      if (op != qxlNormal) {
        // o = op(s, d) takes the place of the source pixel.
        for (int i = 0; i < n; ++i) {
          const uint8_t* ps = s + off[size_t(i)];
          const uint8_t* pd = d + size_t(i) * size_t(bytes);
          opSrc[size_t(i)] = TRGB{ps[0], ps[1], ps[2]};
          opDst[size_t(i)] = TRGB{pd[0], pd[1], pd[2]};
        }
        QXBlendRow(op, opSrc.data(), opDst.data(), opSrc.data(), n, int(y));
        BlendRow(d, reinterpret_cast<const uint8_t*>(opSrc.data()), opOff.data(), a, aoff.data(), eTab, n, bytes);
      } else {
        BlendRow(d, s, off.data(), a, aoff.data(), eTab, n, bytes);
      }
    } else {
      CopyRow(d, s, off.data(), n, direct ? dstBytes : 3, contiguous);
    }
    if (!direct) back->Run(reinterpret_cast<const uint8_t*>(wideRow.data()), drow);
    prevSrcRow = sy;
    prevDst = direct ? d : nullptr;
  }
  dst.Changed();
}
