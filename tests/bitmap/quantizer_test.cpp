// The colour quantiser: exact maps for few colours, gray levels kept,
// bounded deterministic maps otherwise, nearest-colour indexes.
#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "bitmap/quantizer.h"

namespace {

int Dist(TRGB a, TRGB b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// A smooth colour image with many distinct colours (no two rows alike).
void Photo(TQXBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, qx24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                                          uint8_t((x * 7 + y * 3) & 255)));
}

}  // namespace

TEST(Quantizer, GrayImageQuantisesToItsOwnLevels) {
  const int levels[] = {3, 17, 18, 90, 200, 255};
  for (int n : {6, 8, 256}) {
    SCOPED_TRACE(n);
    TQXBitmap b(12, 5, qx24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 12; ++x) {
        uint8_t v = uint8_t(levels[(x + y) % 6]);
        b.SetPixels_qx24RGB(x, y, CreateRGB(v, v, v));
      }
    TQXQuantizer q(b, n);
    EXPECT_TRUE(q.IsGray());
    ASSERT_EQ(q.GetColorCount(), 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(q.GetColorMap()[size_t(i)], CreateRGB(uint8_t(levels[i]), uint8_t(levels[i]), uint8_t(levels[i])));
      EXPECT_EQ(q.RGBIndex(q.GetColorMap()[size_t(i)]), i);
    }
  }
  // A full 256-level ramp in an 8-bit palette keeps every level.
  TQXBitmap ramp(256, 1, qx8g);
  for (int x = 0; x < 256; ++x) ramp.SetPixels_qx8(x, 0, uint8_t(255 - x));
  ramp.SetPixelFormat(qx24RGB);
  ramp.SetPixelFormat(qx8p);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(ramp.GetPixels(x, 0), CreateRGB(uint8_t(255 - x), uint8_t(255 - x), uint8_t(255 - x)));
}

TEST(Quantizer, ManyGrayLevelsIntoFewEntriesStayGray) {
  TQXBitmap b(256, 4, qx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) b.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(x), uint8_t(x)));
  TQXQuantizer q(b, 16);
  EXPECT_TRUE(q.IsGray());
  EXPECT_EQ(q.GetColorCount(), 16);
  for (const TRGB& c : q.GetColorMap()) EXPECT_TRUE(c.r == c.g && c.g == c.b);
  // Evenly used levels give a map of evenly spread levels: no level is far off.
  for (int v = 0; v < 256; ++v) {
    TRGB c = CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v));
    EXPECT_LE(std::abs(q.GetColorMap()[size_t(q.RGBIndex(c))].r - v), 12) << v;
  }
}

TEST(Quantizer, ColourImageBoundedDeterministicNearest) {
  TQXBitmap b;
  Photo(b, 97, 61);
  for (int n : {1, 2, 16, 256}) {
    SCOPED_TRACE(n);
    TQXQuantizer q1(b, n), q2(b, n);
    EXPECT_FALSE(q1.IsGray());
    EXPECT_GE(q1.GetColorCount(), 1);
    EXPECT_LE(q1.GetColorCount(), n);
    ASSERT_EQ(q1.GetColorMap().size(), q2.GetColorMap().size());
    for (size_t i = 0; i < q1.GetColorMap().size(); ++i) EXPECT_EQ(q1.GetColorMap()[i], q2.GetColorMap()[i]);
    // Every index is the nearest entry (checked by brute force).
    for (int y = 0; y < 61; y += 5)
      for (int x = 0; x < 97; x += 3) {
        TRGB c = b.GetPixels_qx24RGB(x, y);
        int got = q1.RGBIndex(c);
        for (const TRGB& m : q1.GetColorMap()) ASSERT_LE(Dist(q1.GetColorMap()[size_t(got)], c), Dist(m, c));
      }
  }
  // More entries fit the image better.
  auto error = [&](int n) {
    TQXQuantizer q(b, n);
    int64_t e = 0;
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) {
        TRGB c = b.GetPixels_qx24RGB(x, y);
        e += Dist(q.GetColorMap()[size_t(q.RGBIndex(c))], c);
      }
    return e;
  };
  EXPECT_LT(error(256), error(16));
  EXPECT_LT(error(16), error(2));
}

TEST(Quantizer, FewColoursAreKeptExactlyByThePaletteConversion) {
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 128, 0), CreateRGB(1, 2, 3), CreateRGB(250, 250, 10)};
  TQXBitmap b(8, 8, qx24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b.SetPixels_qx24RGB(x, y, colours[(x * y) % 4]);
  TQXBitmap p(b);
  p.SetPaletteUsed(4);
  p.SetPixelFormat(qx8p);
  ASSERT_EQ(p.GetPixelFormat(), qx8p);
  EXPECT_EQ(p.GetPaletteLength(), 256);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p.GetPixels(x, y), colours[(x * y) % 4]);
  TQXQuantizer q(b, 4);
  TRGB map[8];
  EXPECT_EQ(q.FillColorMap(map, 8), 4);
  EXPECT_EQ(map[7], CreateRGB(0, 0, 0));
  // A palette image reads back through the quantiser as its colours too.
  TQXQuantizer qp(p, 256);
  EXPECT_EQ(qp.GetColorCount(), 4);
}
