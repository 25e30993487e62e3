// Renders with blend operations, the stretch-copy, the alpha merge against
// a reference written from the merge's definition, region bitmaps and
// canvases, and alpha feathering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "view/compositing.h"

namespace {

std::unique_ptr<TQXBitmap> Random24(int w, int h, uint32_t seed, bool alpha = false) {
  auto b = std::make_unique<TQXBitmap>(w, h, qx24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < 3 * w; ++i) row[i] = uint8_t(rng());
  }
  if (alpha) {
    TQXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      // Plenty of the two ends, where the formulas have their special cases.
      for (int x = 0; x < w; ++x) {
        const uint32_t r = rng();
        row[x] = r % 5 == 0 ? 0 : r % 5 == 1 ? 255 : uint8_t(r >> 8);
      }
    }
    a->SetFull(false);
  }
  return b;
}

std::unique_ptr<TQXBitmap> Random32(int w, int h, uint32_t seed) {
  auto b = std::make_unique<TQXBitmap>(w, h, qx32RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<TRGBA*>(b->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t r = rng();
      row[x] = TRGBA{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(x % 4 == 0 ? 255 : x % 4 == 1 ? 0 : r >> 24)};
    }
  }
  return b;
}

uint8_t Ch(TRGB p, int k) { return k == 0 ? p.b : k == 1 ? p.g : p.r; }

}  // namespace

// ---------------------------------------------------------------------------
// Render with opacity, transparency and operations

TEST(Compositing, RenderBlendsOperationResultByWeight) {
  auto src = Random24(16, 4, 1);
  auto base = Random24(16, 4, 2);
  struct Case {
    TQXRenderOperation op;
    int transparency;
    double opacity;
    int e;  // the weight the blend must use
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {qxlScreen, 255, 1.0, 255},   // an operation blends even at full weight
      {qxlMul, 128, 1.0, 128},      {qxlSub, 255, 0.5, 127},
      {qxlAdd, 300, 1.0, 255},      // transparency from a file: clamped
      {qxlAdd, -40, 1.0, 0},        {qxlOverlay, 255, 7.0, 255},
      {qxlOverlay, 255, nan, 0},    {qxlStereoEven, 255, 1.0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << QXRenderOperationName(c.op) << " t " << c.transparency << " o " << c.opacity);
    TQXBitmap dst(*base);
    RenderToTQXBitmapEx(*src, dst, 0, 0, 16, 4, 0, 0, 16, 4, true, c.transparency, rfNone, c.op, c.opacity);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        const TRGB s = src->GetPixels_qx24RGB(x, y), d = base->GetPixels_qx24RGB(x, y);
        const TRGB o = QXBlendPixel(c.op, s, d, y), got = dst.GetPixels_qx24RGB(x, y);
        for (int k = 0; k < 3; ++k) {
          const int want = Ch(d, k) + ((c.e * (Ch(o, k) - Ch(d, k))) >> 8);
          ASSERT_EQ(Ch(got, k), want) << x << "," << y;
        }
      }
  }
}

// ---------------------------------------------------------------------------
// StretchRectTo

TEST(Compositing, StretchDoublesPixelsAndWritesTransparency) {
  auto src = Random24(10, 10, 3);
  TQXBitmap dst(20, 20, qx24RGB);
  StretchRectTo(*src, dst, 0, 0, 20, 20, 0, 0, 10, 10, rfNone, 128, 1.0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_TRUE(dst.GetPixels_qx24RGB(x, y) == src->GetPixels_qx24RGB(x / 2, y / 2)) << x << "," << y;
      ASSERT_EQ(dst.GetAlpha(x, y), 128);
    }
  EXPECT_FALSE(dst.GetAlphaChannel()->GetFull());
}

TEST(Compositing, StretchWritesOnlyInsideTheDestination) {
  auto src = Random24(8, 8, 4);
  struct Case {
    int x, y, w, h;
  };
  for (const Case& c : {Case{-5, -3, 16, 16}, Case{10, 12, 16, 16}, Case{-20, 2, 16, 4}, Case{3, 3, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    TQXBitmap dst;
    dst.Allocate(20, 20, clBlue);
    StretchRectTo(*src, dst, c.x, c.y, c.w, c.h, 0, 0, 8, 8, rfNone, 255, 1.0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool in = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        const TRGB want = in ? src->GetPixels_qx24RGB((x - c.x) * 8 / c.w, (y - c.y) * 8 / c.h) : TRGB{255, 0, 0};
        ASSERT_TRUE(dst.GetPixels_qx24RGB(x, y) == want) << x << "," << y;
      }
  }
}

// Column k of the destination shows source column xSrc + floor(k x dxSrc /
// dxDst) when the ratio is a power of two, and stays within one column of
// it for other ratios (the 14-bit ratio drifts by less than a pixel here).
TEST(Compositing, StretchMapsFollowTheExactRatio) {
  const int sw = 3000;
  TQXBitmap src(sw, 3, qx24RGB);
  for (int x = 0; x < sw; ++x)
    for (int y = 0; y < 3; ++y) src.SetPixels_qx24RGB(x, y, TRGB{uint8_t(x), uint8_t(x >> 8), uint8_t(y)});
  auto colOf = [](TRGB p) { return p.b | (p.g << 8); };
  struct Case {
    int xSrc, dxSrc, dxDst;
    bool exact;
  };
  for (const Case& c : {Case{0, 1000, 4000, true}, Case{100, 2000, 500, true}, Case{7, 1000, 333, false},
                        Case{0, 2999, 4001, false}, Case{11, 17, 1700, false}}) {
    SCOPED_TRACE(testing::Message() << c.dxSrc << " -> " << c.dxDst);
    TQXBitmap dst(c.dxDst, 1, qx24RGB);
    StretchRectTo(src, dst, 0, 0, c.dxDst, 1, c.xSrc, 0, c.dxSrc, 3, rfNone, 255, 1.0);
    int prev = -1;
    for (int k = 0; k < c.dxDst; ++k) {
      const int got = colOf(dst.GetPixels_qx24RGB(k, 0));
      const int ideal = c.xSrc + int(int64_t(k) * c.dxSrc / c.dxDst);
      if (c.exact) {
        ASSERT_EQ(got, ideal) << k;
      }
      ASSERT_LE(std::abs(got - ideal), 1) << k;
      ASSERT_GE(got, prev) << k;
      prev = got;
    }
  }
}

// Sources wider than 2^17 pixels: (x - xDst) x rx no longer fits 32 bits.
TEST(Compositing, StretchOfAVeryWideSourceMapsCorrectly) {
  const int sw = 300000;
  TQXBitmap src(sw, 1, qx24RGB);
  auto* row = static_cast<TRGB*>(src.GetScanLine(0));
  for (int x = 0; x < sw; ++x) row[x] = TRGB{uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16)};
  TQXBitmap dst(1000, 1, qx24RGB);
  StretchRectTo(src, dst, 0, 0, 1000, 1, 1000, 0, 299000, 1, rfNone, 255, 1.0);
  for (int k = 0; k < 1000; ++k) {
    const TRGB p = dst.GetPixels_qx24RGB(k, 0);
    const int got = p.b | (p.g << 8) | (p.r << 16);
    ASSERT_NEAR(got, 1000 + int64_t(k) * 299, 1) << k;
  }
}

TEST(Compositing, StretchOfBilevelAndAlphaSources) {
  TQXBitmap bw(4, 1, qx1g);
  bw.Fill(0.0);
  bw.SetPixels_qx1g(1, 0, true);
  bw.SetPixels_qx1g(3, 0, true);
  TQXBitmap dst(8, 1, qx24RGB);
  StretchRectTo(bw, dst, 0, 0, 8, 1, 0, 0, 4, 1, rfNone, 255, 0.5);
  for (int x = 0; x < 8; ++x) {
    const uint8_t v = (x / 2) % 2 ? 255 : 0;
    EXPECT_TRUE(dst.GetPixels_qx24RGB(x, 0) == (TRGB{v, v, v})) << x;
    EXPECT_EQ(dst.GetAlpha(x, 0), 127);  // Trunc(0.5 x 255)
  }
  // A partial source alpha travels through the maps, limited and scaled.
  auto src = Random24(5, 5, 9, true);
  TQXBitmap d2(5, 5, qx24RGB);
  StretchRectTo(*src, d2, 0, 0, 5, 5, 0, 0, 5, 5, rfNone, 200, 0.5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d2.GetAlpha(x, y), int(0.5 * std::min(200, int(src->GetAlpha(x, y)))));
  // A source rectangle reaching outside the source reads nothing past it.
  TQXBitmap d3(50, 50, qx24RGB);
  StretchRectTo(*src, d3, 0, 0, 50, 50, 3, 3, 40, 40, rfNone, 255, 1.0);
  EXPECT_TRUE(d3.GetPixels_qx24RGB(49, 49) == src->GetPixels_qx24RGB(4, 4));
}

// ---------------------------------------------------------------------------
// MergeWithAlpha against its definition, worked in long double

namespace {

struct MergeCase {
  bool src32;
  int dstX, dstY, dstW, dstH, transparency, srcX, srcY;
  double opacity;
  TQXRenderOperation op;
};

void ExpectMerge(const MergeCase& c, uint32_t seed) {
  const int sw = 23, sh = 17, dw = 31, dh = 19;
  auto s24 = Random24(sw, sh, seed, true);
  auto s32 = Random32(sw, sh, seed);
  TQXBitmap& src = c.src32 ? *s32 : *s24;
  auto base = Random24(dw, dh, seed + 1, true);
  TQXBitmap dst(*base);
  MergeWithAlpha(dst, src, c.dstX, c.dstY, c.dstW, c.dstH, c.transparency, rfNone, c.op, false, c.srcX, c.srcY,
                 c.opacity);
  const int64_t w = c.dstW == -1 ? sw : c.dstW, h = c.dstH == -1 ? sh : c.dstH;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const TRGB d = base->GetPixels_qx24RGB(x, y), got = dst.GetPixels_qx24RGB(x, y);
      const int da = base->GetAlpha(x, y), gotA = dst.GetAlpha(x, y);
      // Destination (x, y) takes source (srcX + x - dstX, srcY + y - dstY)
      // when both lie inside their bitmaps and inside the target rectangle.
      const int sx = c.srcX + x - c.dstX, sy = c.srcY + y - c.dstY;
      const bool in = x >= c.dstX && y >= c.dstY && x < c.dstX + w && y < c.dstY + h && sx >= 0 && sy >= 0 &&
                      sx < sw && sy < sh;
      if (!in) {
        ASSERT_TRUE(got == d) << x << "," << y;
        ASSERT_EQ(gotA, da) << x << "," << y;
        continue;
      }
      TRGB s;
      int sa;
      if (c.src32) {
        const TRGBA p = s32->GetPixels_qx32RGB(sx, sy);
        s = TRGB{p.b, p.g, p.r};
        sa = p.a;
      } else {
        s = s24->GetPixels_qx24RGB(sx, sy);
        sa = s24->GetAlpha(sx, sy);
      }
      const TRGB o = QXBlendPixel(c.op, s, d, y);
      const long double dA = da / 255.0L, sA = (long double)c.opacity * std::min(sa, c.transparency) / 255.0L;
      const long double wgt = (1 - sA) * dA, oA = sA + wgt;
      for (int k = 0; k < 3; ++k) {
        long double want = Ch(o, k);
        if (oA != 0) want = (Ch(o, k) * sA + Ch(d, k) * wgt) / oA;
        // A value on .5 may round either way.
        ASSERT_LE(std::fabs((long double)Ch(got, k) - want), 0.5L + 1e-9L) << x << "," << y << " ch " << k;
      }
      ASSERT_LE(std::fabs((long double)gotA - oA * 255), 0.5L + 1e-9L) << x << "," << y;
    }
}

}  // namespace

TEST(Compositing, MergeWithAlphaFollowsSourceOver) {
  const MergeCase cases[] = {
      {false, 0, 0, -1, -1, 255, 0, 0, 1.0, qxlNormal},
      {true, 0, 0, -1, -1, 255, 0, 0, 1.0, qxlNormal},
      {false, 5, 2, -1, -1, 200, 0, 0, 1.0, qxlNormal},
      {true, 3, 1, -1, -1, 255, 0, 0, 0.6, qxlNormal},
      {false, -4, -6, -1, -1, 255, 0, 0, 1.0, qxlScreen},  // clipped at the destination's top-left
      {true, 20, 10, -1, -1, 255, 0, 0, 1.0, qxlMul},      // and at its bottom-right
      {false, 2, 2, 40, 40, 255, 5, 3, 1.0, qxlNormal},    // wider than the source: clipped to it
      {true, 2, 2, 10, 8, 130, -3, -2, 0.3, qxlOverlay},   // a source origin before the source
      {false, 0, 0, -1, -1, 255, 0, 0, 1.0, qxlStereoOdd},
  };
  uint32_t seed = 10;
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.src32 ? "32-bit" : "24-bit") << " at " << c.dstX << "," << c.dstY
                                    << " src " << c.srcX << "," << c.srcY << " " << QXRenderOperationName(c.op)
                                    << " opacity " << c.opacity);
    ExpectMerge(c, seed++);
  }
}

TEST(Compositing, MergeWithAlphaWorkedCases) {
  TQXBitmap src(2, 1, qx24RGB);
  src.SetPixels_qx24RGB(0, 0, TRGB{10, 20, 30});
  src.SetPixels_qx24RGB(1, 0, TRGB{40, 50, 60});
  // Opaque source over anything: the source, opaque.
  TQXBitmap a(2, 1, qx24RGB);
  a.Fill(double(clWhite));
  a.GetAlphaChannel()->Fill(3.0);
  MergeWithAlpha(a, src);
  EXPECT_TRUE(a.GetPixels_qx24RGB(1, 0) == (TRGB{40, 50, 60}));
  EXPECT_EQ(a.GetAlpha(1, 0), 255);
  // Half-transparent source over a transparent destination: the source's
  // colours, its alpha.
  src.GetAlphaChannel()->Fill(128.0);
  src.GetAlphaChannel()->SetFull(false);
  TQXBitmap b(2, 1, qx24RGB);
  b.Fill(double(clWhite));
  b.GetAlphaChannel()->Fill(0.0);
  MergeWithAlpha(b, src);
  EXPECT_TRUE(b.GetPixels_qx24RGB(0, 0) == (TRGB{10, 20, 30}));
  EXPECT_EQ(b.GetAlpha(0, 0), 128);
  // Both transparent: the operation's result, alpha 0.
  src.GetAlphaChannel()->Fill(0.0);
  TQXBitmap c(2, 1, qx24RGB);
  c.Fill(double(clWhite));
  c.GetAlphaChannel()->Fill(0.0);
  MergeWithAlpha(c, src, 0, 0, -1, -1, 255, rfNone, qxlMIN);
  EXPECT_TRUE(c.GetPixels_qx24RGB(0, 0) == (TRGB{10, 20, 30}));
  EXPECT_EQ(c.GetAlpha(0, 0), 0);
  // Sources other than 24- and 32-bit merge nothing.
  TQXBitmap gray(2, 1, qx8g);
  gray.Fill(0.0);
  TQXBitmap d(2, 1, qx24RGB);
  d.Fill(double(clWhite));
  MergeWithAlpha(d, gray);
  EXPECT_TRUE(d.GetPixels_qx24RGB(0, 0) == (TRGB{255, 255, 255}));
}

TEST(Compositing, MergeWithResamplingScalesTheSource) {
  auto src = Random24(4, 4, 21);
  TQXBitmap dst(12, 12, qx24RGB);
  dst.Fill(0.0);
  MergeWithAlpha(dst, *src, 2, 2, 8, 8, 255, rfNone, qxlNormal, true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_TRUE(dst.GetPixels_qx24RGB(2 + x, 2 + y) == src->GetPixels_qx24RGB(x / 2, y / 2)) << x << "," << y;
  EXPECT_TRUE(dst.GetPixels_qx24RGB(10, 10) == (TRGB{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Regions of interest

TEST(Compositing, RegionBitmapWritesBackExactlyItsRectangle) {
  struct Case {
    qx::TRect rect;  // inclusive corners, in any order
    int l, t, r, b;  // the part inside the 30 x 20 parent that must change
  };
  const Case cases[] = {
      {{5, 4, 12, 9}, 5, 4, 12, 9},
      {{12, 9, 5, 4}, 5, 4, 12, 9},       // reversed corners
      {{-3, -2, 4, 3}, 0, 0, 4, 3},       // partly outside
      {{25, 15, 40, 30}, 25, 15, 29, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << "," << c.rect.Bottom);
    auto parent = Random24(30, 20, 5);
    TQXBitmap before(*parent);
    {
      auto roi = CreateROIBitmap(*parent, c.rect, qxnull, false);
      ASSERT_EQ(roi->GetPixelFormat(), qx24RGB);
      // It starts as a copy of its part of the parent.
      const int ox = std::min(c.rect.Left, c.rect.Right), oy = std::min(c.rect.Top, c.rect.Bottom);
      ASSERT_TRUE(roi->GetPixels_qx24RGB(c.l - ox, c.t - oy) == parent->GetPixels_qx24RGB(c.l, c.t));
      roi->Fill(double(clLime));
    }
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const bool in = x >= c.l && x <= c.r && y >= c.t && y <= c.b;
        const TRGB want = in ? TRGB{0, 255, 0} : before.GetPixels_qx24RGB(x, y);
        ASSERT_TRUE(parent->GetPixels_qx24RGB(x, y) == want) << x << "," << y;
      }
  }
}

TEST(Compositing, RegionInAnotherFormatIsConvertedBack) {
  TQXBitmap parent(10, 10, qx24RGB);
  parent.Fill(double(clWhite));
  {
    auto roi = CreateROIBitmap(parent, qx::TRect{2, 2, 5, 5}, qx8g, false);
    ASSERT_EQ(roi->GetPixelFormat(), qx8g);
    roi->SetPixels_qx8(0, 0, 0);
  }
  EXPECT_TRUE(parent.GetPixels_qx24RGB(2, 2) == (TRGB{0, 0, 0}));
  EXPECT_TRUE(parent.GetPixels_qx24RGB(3, 2) == (TRGB{255, 255, 255}));
}

TEST(Compositing, CompositingRegionMergesOverTheParent) {
  TQXBitmap parent(10, 10, qx24RGB);
  parent.Fill(double(clBlack));
  {
    auto roi = CreateROIBitmap(parent, qx::TRect{-2, -2, 7, 7}, qxnull, true);
    ASSERT_EQ(roi->GetPixelFormat(), qx32RGB);
    EXPECT_EQ(roi->GetPixels_qx32RGB(0, 0).a, 0);
    roi->SetPixels_qx32RGB(4, 4, TRGBA{255, 255, 255, 128});  // parent (2, 2)
    roi->SetPixels_qx32RGB(0, 0, TRGBA{255, 255, 255, 255});  // outside the parent
  }
  EXPECT_EQ(parent.GetPixels_qx24RGB(2, 2).r, 128);
  EXPECT_EQ(parent.GetPixels_qx24RGB(3, 3).r, 0);
  EXPECT_EQ(parent.GetAlpha(2, 2), 255);
}

TEST(Compositing, RegionCanvasDrawsInParentCoordinates) {
  auto parent = Random24(40, 30, 8);
  TQXBitmap before(*parent);
  {
    auto c = CreateROICanvas(*parent, qx::TRect{10, 5, 19, 14}, false, false, false);
    c->Brush().SetColor(clRed);
    c->Brush().SetStyle(qx::TBrushStyle::bsSolid);
    c->FillRect(qx::TRect{0, 0, 40, 30});  // reaches past the region on every side
  }
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 10 && x <= 19 && y >= 5 && y <= 14;
      const TRGB want = in ? TRGB{0, 0, 255} : before.GetPixels_qx24RGB(x, y);
      ASSERT_TRUE(parent->GetPixels_qx24RGB(x, y) == want) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------
// FeatherAlphaEdges

TEST(Compositing, FeatherRampsAndSmoothsAnOpaqueChannel) {
  TQXBitmap b(10, 10, qx24RGB);
  b.GetAlphaChannel()->Fill(255.0);
  FeatherAlphaEdges(b, 4);
  // The four sweeps give 64 per pixel inward from each edge ...
  int ramp[10][10];
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ramp[y][x] = std::min(255, 64 * (1 + std::min({x, 9 - x, y, 9 - y})));
  // ... then each pixel is the mean of its four neighbours (0 past the left
  // and right edges, the edge row repeated past the top and bottom).
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const int l = x > 0 ? ramp[y][x - 1] : 0, r = x < 9 ? ramp[y][x + 1] : 0;
      const int u = ramp[std::max(y - 1, 0)][x], d = ramp[std::min(y + 1, 9)][x];
      ASSERT_EQ(b.GetAlpha(x, y), (l + r + u + d) >> 2) << x << "," << y;
    }
  EXPECT_FALSE(b.GetAlphaChannel()->GetFull());
}

TEST(Compositing, FeatherKeepsAlphaWithDeepFeathersAndFaintPixels) {
  // A depth above 256 steps by 1 instead of wiping the channel.
  TQXBitmap b(40, 40, qx24RGB);
  b.GetAlphaChannel()->Fill(255.0);
  FeatherAlphaEdges(b, 1000);
  // The ramp is 1 + the distance to the nearest edge; smoothed, (1, 1) keeps
  // (1 + 2 + 1 + 2) >> 2 and the centre (20 + 19 + 20 + 19) >> 2.
  EXPECT_EQ(b.GetAlpha(1, 1), 1);
  EXPECT_EQ(b.GetAlpha(20, 20), 19);
  // A faint pixel beside a transparent one is never raised.
  TQXBitmap f(5, 1, qx24RGB);
  const uint8_t row[5] = {0, 10, 10, 10, 0};
  for (int x = 0; x < 5; ++x) f.SetAlpha(x, 0, row[x]);
  FeatherAlphaEdges(f, 1);
  for (int x = 0; x < 5; ++x) EXPECT_LE(f.GetAlpha(x, 0), 10) << x;
  // Nothing without an alpha channel, and nothing on an alpha bitmap.
  TQXBitmap n(5, 5, qx24RGB);
  FeatherAlphaEdges(n, 4);
  EXPECT_FALSE(n.HasAlphaChannel());
}

// A full-size merge (split among threads) gives what row-by-row merges give.
TEST(Compositing, LargeMergeMatchesRowByRowMerges) {
  auto src = Random32(700, 420, 31);
  auto base = Random24(720, 430, 32);
  base->GetAlphaChannel();  // opaque
  TQXBitmap whole(*base), rows(*base);
  MergeWithAlpha(whole, *src, 10, 5);
  for (int y = 0; y < 420; ++y) MergeWithAlpha(rows, *src, 10, 5 + y, -1, 1, 255, rfNone, qxlNormal, false, 0, y);
  for (int y = 0; y < 430; ++y)
    ASSERT_EQ(std::memcmp(whole.GetScanLine(y), rows.GetScanLine(y), 720 * 3), 0) << y;
  EXPECT_EQ(whole.GetAlpha(300, 200), 255);
}

// A bilevel image reduced with a filter turns into grays: the share of white.
TEST(Compositing, FilteredReductionOfBilevelAverages) {
  TQXBitmap bw(8, 4, qx1g);
  bw.Fill(0.0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) bw.SetPixels_qx1g(x, y, x < 4 ? (x + y) % 2 == 0 : x == 4 && y == 0);
  TQXBitmap dst(2, 1, qx24RGB);
  StretchRectTo(bw, dst, 0, 0, 2, 1, 0, 0, 8, 4, rfTriangle, 255, 1.0);
  EXPECT_EQ(dst.GetPixels_qx24RGB(0, 0).g, 128);  // 8 of 16: 127.5, rounded up
  EXPECT_EQ(dst.GetPixels_qx24RGB(1, 0).g, 16);   // 1 of 16
  // Without a filter the same reduction samples.
  StretchRectTo(bw, dst, 0, 0, 2, 1, 0, 0, 8, 4, rfNone, 255, 1.0);
  EXPECT_EQ(dst.GetPixels_qx24RGB(0, 0).g, 255);
  EXPECT_EQ(dst.GetPixels_qx24RGB(1, 0).g, 255);
}
