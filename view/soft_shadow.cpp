// The soft shadow: the opacity in the alpha channel is blurred, moved by the
// offsets and composed under what the bitmap shows, in the shadow colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qx_round.h"
#include "view/soft_shadow.h"

using qx::TRect;

std::vector<int32_t> QXShadowKernel(double r) {
  constexpr int kHalf = 100;
  double w[2 * kHalf + 1];
  double sum = 0;
  for (int k = -kHalf; k <= kHalf; ++k) {
    const double t = k / r;
    w[k + kHalf] = std::exp(-t * t / 2);
    sum += w[k + kHalf];
  }
  int32_t iw[2 * kHalf + 1];
  for (int i = 0; i <= 2 * kHalf; ++i) iw[i] = qx::Round(w[i] * 65536.0 / sum);
  // Starting at 1 keeps at least three taps even when every tail weight rounds to zero.
  int last = 1;
  for (int k = kHalf; k >= 1; --k)
    if (iw[kHalf - k] != 0 || iw[kHalf + k] != 0) {
      last = k;
      break;
    }
  return std::vector<int32_t>(iw + kHalf - last, iw + kHalf + last + 1);
}

// Blurs the inclusive rectangle in place with the odd-length kernel centred at index K. Every row
// is filtered first, then every column of that result. Pixels outside the rectangle are never
// read: the rectangle's own edge pixels are repeated instead.
void QXBlurPlane(uint8_t* plane, int64_t stride, int32_t left, int32_t top, int32_t right, int32_t bottom,
                 const std::vector<int32_t>& kernel) {
  if (left > right || top > bottom || kernel.empty()) return;
  const int K = int(kernel.size() / 2);
  const int n = right - left + 1, m = bottom - top + 1;
  // One line with K repeated edge pixels on both sides, so the taps need no tests.
  std::vector<int32_t> line(size_t(std::max(n, m)) + 2 * size_t(K));
  // Each line is copied into `line` before any output is written, so writing back into the plane
  // cannot corrupt taps that are still to be read.
  auto filter = [&](int len, auto get, auto set) {
    for (int i = 0; i < len; ++i) line[size_t(K + i)] = get(i);
    for (int i = 0; i < K; ++i) {
      line[size_t(i)] = line[size_t(K)];
      line[size_t(K + len + i)] = line[size_t(K + len - 1)];
    }
    for (int i = 0; i < len; ++i) {
      int64_t s = 0;
      const int32_t* src = line.data() + i;
      for (size_t j = 0; j < kernel.size(); ++j) s += int64_t(kernel[j]) * src[j];
      set(i, uint8_t(std::clamp<int64_t>((s + 32768) >> 16, 0, 255)));
    }
  };
  for (int y = top; y <= bottom; ++y) {
    uint8_t* row = plane + int64_t(y) * stride + left;
    filter(n, [&](int i) { return int32_t(row[i]); }, [&](int i, uint8_t v) { row[i] = v; });
  }
  for (int x = left; x <= right; ++x) {
    uint8_t* col = plane + int64_t(top) * stride + x;
    filter(m, [&](int i) { return int32_t(col[int64_t(i) * stride]); },
           [&](int i, uint8_t v) { col[int64_t(i) * stride] = v; });
  }
}

namespace {

// The 3 x 3 box filter used for radius 0; neighbours beyond the bitmap
// repeat its edge pixels.
void BoxBlur3(uint8_t* plane, int64_t stride, int W, int H, int l, int t, int r, int b) {
  const int n = r - l + 1;
  // Unlike QXBlurPlane, this border comes from the real neighbours clamped to the whole bitmap.
  // Pixels just outside the rectangle therefore count.
  std::vector<uint8_t> src(size_t(n + 2) * size_t(b - t + 3));
  const int sw = n + 2;
  for (int y = t - 1; y <= b + 1; ++y) {
    const uint8_t* row = plane + int64_t(std::clamp(y, 0, H - 1)) * stride;
    for (int x = l - 1; x <= r + 1; ++x) src[size_t(y - t + 1) * size_t(sw) + size_t(x - l + 1)] = row[std::clamp(x, 0, W - 1)];
  }
  for (int y = t; y <= b; ++y) {
    uint8_t* row = plane + int64_t(y) * stride;
    for (int x = l; x <= r; ++x) {
      int s = 0;
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) s += src[size_t(y - t + dy) * size_t(sw) + size_t(x - l + dx)];
      row[x] = uint8_t(std::min(s / 9, 255));
    }
  }
}

}  // namespace

// Gives how far outside the region the shadow can change pixels: twice the larger offset plus five
// radii, and at least 1. Example: ox 3, oy −4, r 2 gives 2·4 + 10 = 18. A radius of 0 gives 2·0 +
// 10 = 10 for zero offsets. Clamping offsets to 2^40 keeps the doubling from overflowing.
int64_t QXSoftShadowMargin(int64_t ox, int64_t oy, double rIn) {
  const double r = qx::ClampD(rIn, 0.0, kQXShadowMaxRadius);
  // A radius of 0 blurs with a 3 x 3 box, which reaches as far as radius 2.
  const double rm = r == 0 ? 2.0 : r;
  constexpr int64_t kLim = int64_t(1) << 40;
  ox = std::clamp(ox, -kLim, kLim);
  oy = std::clamp(oy, -kLim, kLim);
  return std::max<int64_t>(2 * std::max(std::llabs(ox), std::llabs(oy)) + qx::Trunc64(5 * rm), 1);
}

// Returns 0 and changes nothing unless the bitmap is 24-bit with an 8-bit alpha of the same size.
// Steps run in a fixed order: save the original opacity, blur the alpha, shift it, then compose
// colour and alpha. The result is the margin m, saturated to int32.
int32_t QXSoftShadow(TQXBitmap& bmp, TRect region, int32_t oxIn, int32_t oyIn, double rIn, TRGB c,
                     int32_t intensityIn) {
  TQXBitmap* alpha = bmp.GetAlphaChannelOpt();
  const int W = bmp.GetWidth(), H = bmp.GetHeight();
  if (bmp.GetPixelFormat() != qx24RGB || !alpha || alpha->GetPixelFormat() != qx8g || alpha->GetWidth() != W ||
      alpha->GetHeight() != H || W <= 0 || H <= 0)
    return 0;
  // Settings come from files: the radius, intensity and offsets are kept to
  // what can be drawn on this bitmap before any loop runs on them.
  const double r = qx::ClampD(rIn, 0.0, kQXShadowMaxRadius);
  const int64_t intensity = std::clamp<int64_t>(intensityIn, 0, 100);
  const int64_t lim = int64_t(std::max(W, H));
  const int64_t ox = std::clamp<int64_t>(oxIn, -lim, lim), oy = std::clamp<int64_t>(oyIn, -lim, lim);
  const int64_t m = QXSoftShadowMargin(ox, oy, r);
  // Blurring covers the region grown by half the margin; composition covers the region grown by
  // the full margin.
  const int64_t h = m / 2;
  if (region.Left > region.Right) std::swap(region.Left, region.Right);
  if (region.Top > region.Bottom) std::swap(region.Top, region.Bottom);
  auto grown = [&](int64_t g, int& l, int& t, int& rr, int& b) {
    l = int(std::clamp<int64_t>(region.Left - g, 0, W - 1));
    t = int(std::clamp<int64_t>(region.Top - g, 0, H - 1));
    rr = int(std::clamp<int64_t>(int64_t(region.Right) + g, 0, W - 1));
    b = int(std::clamp<int64_t>(int64_t(region.Bottom) + g, 0, H - 1));
  };
  int cl, ct, cr, cb, bl, bt, br, bb;
  grown(m, cl, ct, cr, cb);
  grown(h, bl, bt, br, bb);
  // Row 0 and the signed distance between rows: rows may run bottom-up in memory.
  uint8_t* wp = static_cast<uint8_t*>(alpha->GetScanLine(0));
  // For a single row there is no next scan line to measure, so the row length is used.
  const int64_t ws = H > 1 ? static_cast<uint8_t*>(alpha->GetScanLine(1)) - wp : alpha->GetRowLen();
  // The object's own opacity, kept for the composition.
  const int cw = cr - cl + 1, chh = cb - ct + 1;
  std::vector<uint8_t> kept(size_t(cw) * size_t(chh));
  // Taken before the blur, because the blur and the shift overwrite the alpha that composition
  // must compare against.
  for (int y = ct; y <= cb; ++y) std::memcpy(kept.data() + size_t(y - ct) * size_t(cw), wp + y * ws + cl, size_t(cw));

  if (r == 0) BoxBlur3(wp, ws, W, H, bl, bt, br, bb);
  else QXBlurPlane(wp, ws, bl, bt, br, bb, QXShadowKernel(r));

  // The blurred rectangle is cleared and then rewritten at the offset position. Values shifted
  // past the bitmap edge are dropped.
  if (ox != 0 || oy != 0) {
    const int bw = br - bl + 1, bh = bb - bt + 1;
    std::vector<uint8_t> moved(size_t(bw) * size_t(bh));
    for (int y = bt; y <= bb; ++y) {
      std::memcpy(moved.data() + size_t(y - bt) * size_t(bw), wp + y * ws + bl, size_t(bw));
      std::memset(wp + y * ws + bl, 0, size_t(bw));
    }
    for (int y = bt; y <= bb; ++y) {
      const int64_t ty = y + oy;
      if (ty < 0 || ty >= H) continue;
      for (int x = bl; x <= br; ++x) {
        const int64_t tx = x + ox;
        if (tx < 0 || tx >= W) continue;
        wp[ty * ws + tx] = moved[size_t(y - bt) * size_t(bw) + size_t(x - bl)];
      }
    }
  }

  // d runs from 3 at intensity 0 to 1 at intensity 100. Example: at 50, d = 2, so shadow alpha 200
  // becomes 100 where the object was fully transparent.
  const double d = 3.0 - 2.0 * double(intensity) / 100.0;
  const uint8_t col[3] = {c.b, c.g, c.r};
  for (int y = ct; y <= cb; ++y) {
    uint8_t* px = static_cast<uint8_t*>(bmp.GetScanLine(y)) + int64_t(cl) * 3;
    uint8_t* ap = wp + y * ws + cl;
    const uint8_t* k = kept.data() + size_t(y - ct) * size_t(cw);
    for (int i = 0; i < cw; ++i, px += 3) {
      const int a0 = k[i], a = ap[i];
      // Only fully transparent object pixels take the plain shadow colour. Pixels with a0 = 0 and
      // a = 0 fall to the last branch and stay at 0.
      if (a0 == 0 && a != 0) {
        px[0] = col[0];
        px[1] = col[1];
        px[2] = col[2];
        if (d != 1.0) ap[i] = uint8_t(qx::Trunc(a / d));
      } else if (a0 > 0 && a0 < 255) {
        // Partly opaque pixels: the shadow is laid over the old colour with weight B, then the old
        // colour is laid back over that with weight F. Alpha becomes F + B(1 − F). Example: a0 128
        // with a 255 gives alpha 255.
        const double B = a / 255.0, F = a0 / 255.0;
        for (int ch = 0; ch < 3; ++ch) {
          const double s = qx::Trunc((1 - B) * px[ch] + B * col[ch]);
          px[ch] = qx::TruncToByte((1 - F) * s + F * px[ch]);
        }
        ap[i] = qx::TruncToByte((F + B * (1 - F)) * 255);
      } else {
        // Fully opaque object pixels keep their colour and get their original alpha back.
        ap[i] = uint8_t(a0);
      }
    }
  }
  alpha->SetFull(false);
  bmp.Changed();
  return qx::SaturateCast<int32_t>(double(m));
}
