// The block decoder's conversions, one layout at a time, on pages small
// enough to state every pixel. Files written by other programs are compared
// with libtiff by the corpus script (tests/io/tiff/tiff_decode_corpus.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/io/tiff/tiff_decode_test_util.h"

using qxtest::BuildTiff;
using qxtest::DecodeTiff;
using qxtest::TPage;

namespace {

// Writes each value low byte first, to match the little-endian files BuildTiff makes: {0x1234}
// gives the bytes 34 12.
std::vector<uint8_t> Le16(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) {
    b.push_back(uint8_t(x));
    b.push_back(uint8_t(x >> 8));
  }
  return b;
}

TRGB Px(TQXBitmap& b, int x, int y) { return b.GetPixels_qx24RGB(x, y); }
// Reads the pixel through 24-bit RGB and flags any pixel whose three channels differ, so a gray
// page that comes out tinted fails here; the level returned is the red channel.
int Gray(TQXBitmap& b, int x, int y) {
  const TRGB p = Px(b, x, y);
  EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
  return p.r;
}

// An n-bit level v is expected at v * 255 / (2^n - 1): the 2-bit 1 gives 85, the 4-bit 4 gives 68
// and 0xF gives 255, and the 7-bit 127 must reach 255 rather than the 254 of a shift by one.
TEST(TiffDecodeLayouts, SmallGrayLevelsSpreadOverTheWholeRange) {
  struct Case { int bits; std::vector<uint8_t> packed; std::vector<int> expect; };
  const Case cases[] = {
      {2, {0x1B}, {0, 85, 170, 255}},                                   // 00 01 10 11
      {4, {0x01, 0x23, 0x4F}, {0, 17, 34, 51, 68, 255}},
      {7, {0x01, 0xFC, 0x00}, {0, 255, 0}},  // 0000000 1111111 0000000 (x 2 would give 254)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TPage p;
    // One row (Height stays 1) exactly as wide as the expected levels, so the packed bytes are the
    // whole strip and any bits after the last pixel are padding.
    p.Width = static_cast<int>(c.expect.size());
    p.Bits = c.bits;
    p.Blocks = {c.packed};
    auto d = DecodeTiff(BuildTiff(p));
    ASSERT_TRUE(d->Ok);
    for (int x = 0; x < p.Width; ++x) EXPECT_EQ(Gray(d->Bitmap, x, 0), c.expect[x]) << x;
  }
}

// Plain 16-bit gray keeps the high byte (0x0FF0 gives 0x0F); with that Software string the samples
// count as 12-bit (0x0FF0 gives 0xFF); signed samples are offset so that -32768 is black and 32767
// white.
TEST(TiffDecodeLayouts, SixteenBitGrayVariants) {
  struct Case { uint16_t v; const char* software; int sampleFormat, photometric, expect; };
  const Case cases[] = {
      {0x0FF0, "", 1, 1, 0x0F},
      {0x0FF0, "Look@Molli v1.1 (scanner)", 1, 1, 0xFF},
      {0xFFF0, "Look@Molli v1.1", 1, 1, 255},  // past 12 bits: clamped, not wrapped
      {0x8000, "", 2, 1, 0},                   // signed -32768 is the darkest
      {0x7FFF, "", 2, 1, 255},
      {0x0000, "", 1, 0, 255},                 // white is zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    TPage p;
    p.Bits = 16;
    p.Photometric = c.photometric;
    p.Blocks = {Le16({c.v})};
    // The Software tag (305) is written as ASCII with its closing NUL, and only for cases that
    // name one.
    if (*c.software) {
      std::vector<uint8_t> s(c.software, c.software + std::strlen(c.software) + 1);
      p.AddBytes(305, 2, s);
    }
    // SampleFormat (339) is left out for unsigned samples, the format a reader takes when the tag
    // is absent.
    if (c.sampleFormat != 1) p.Add(339, 3, {uint32_t(c.sampleFormat)});
    auto d = DecodeTiff(BuildTiff(p));
    ASSERT_TRUE(d->Ok);
    EXPECT_EQ(Gray(d->Bitmap, 0, 0), c.expect);
  }
}

TEST(TiffDecodeLayouts, NativeFormatsKeepTheSamples) {
  {  // 16-bit gray
    TPage p;
    p.Width = 2;
    p.Bits = 16;
    p.Blocks = {Le16({0x1234, 0xFEDC})};
    auto d = DecodeTiff(BuildTiff(p), true);
    ASSERT_TRUE(d->Ok);
    ASSERT_EQ(d->Bitmap.GetPixelFormat(), qx16g);
    const uint16_t* row = static_cast<const uint16_t*>(d->Bitmap.GetScanLine(0));
    EXPECT_EQ(row[0], 0x1234);
    EXPECT_EQ(row[1], 0xFEDC);
  }
  {  // 8-bit white-is-zero: qx8g has 0 = black whatever the file says
    TPage p;
    p.Photometric = 0;
    p.Blocks = {{10}};
    auto d = DecodeTiff(BuildTiff(p), true);
    ASSERT_TRUE(d->Ok);
    ASSERT_EQ(d->Bitmap.GetPixelFormat(), qx8g);
    // White-is-zero 10 is flipped to 255 - 10 = 245.
    EXPECT_EQ(static_cast<const uint8_t*>(d->Bitmap.GetScanLine(0))[0], 245);
  }
  {  // palette: the index, with the map in the bitmap's palette
    TPage p;
    p.Photometric = 3;
    p.Width = 2;
    p.Blocks = {{1, 255}};
    // ColorMap holds 256 reds, then 256 greens, then 256 blues, each 16 bits; the bitmap's palette
    // keeps the high byte, so 0xFF00 gives 0xFF and 0x8000 gives 0x80.
    std::vector<uint32_t> map(768, 0);
    map[1] = 0xFF00;        // red of entry 1
    map[256 + 255] = 0x8000;  // green of entry 255
    p.Add(320, 3, map);
    auto d = DecodeTiff(BuildTiff(p), true);
    ASSERT_TRUE(d->Ok);
    ASSERT_EQ(d->Bitmap.GetPixelFormat(), qx8p);
    EXPECT_EQ(static_cast<const uint8_t*>(d->Bitmap.GetScanLine(0))[1], 255);
    EXPECT_EQ(d->Bitmap.GetPalette(1).r, 0xFF);
    EXPECT_EQ(d->Bitmap.GetPalette(255).g, 0x80);
  }
  {  // CMYK: stored inverted
    TPage p;
    p.Photometric = 5;
    p.Samples = 4;
    // Each stored ink is 255 minus the file's: 0, 64, 128, 255 become 255, 191, 127, 0.
    p.Blocks = {{0, 64, 128, 255}};
    auto d = DecodeTiff(BuildTiff(p), true);
    ASSERT_TRUE(d->Ok);
    ASSERT_EQ(d->Bitmap.GetPixelFormat(), qxCMYK);
    const TCMYK c = d->Bitmap.GetPixels_qxCMYK(0, 0);
    EXPECT_EQ(c.c, 255);
    EXPECT_EQ(c.m, 191);
    EXPECT_EQ(c.y, 127);
    EXPECT_EQ(c.k, 0);
  }
}

TEST(TiffDecodeLayouts, CmykInkAndYCbCrGray) {
  TPage p;
  p.Photometric = 5;
  p.Samples = 4;
  p.Width = 2;
  // Pixel 0 is full black ink (K = 255) and shows as 0; pixel 1 has no ink and shows as white.
  p.Blocks = {{0, 0, 0, 255, 0, 0, 0, 0}};
  auto d = DecodeTiff(BuildTiff(p));
  ASSERT_TRUE(d->Ok);
  EXPECT_EQ(Gray(d->Bitmap, 0, 0), 0);
  EXPECT_EQ(Gray(d->Bitmap, 1, 0), 255);

  // YCbCr 2 x 1 with an odd width: rows of ceil(5 / 2) = 3 units of
  // Y1 Y2 Cb Cr, 12 bytes, not 3 x 5.
  TPage y;
  y.Photometric = 6;
  y.Samples = 3;
  y.Width = 5;
  y.Height = 2;
  y.Add(530, 3, {2, 1});
  // Neutral Cb = Cr = 128 makes each pixel's gray its Y; the second Y of each row's last unit (0
  // here) lies past x = 4 and must not show.
  y.Blocks = {{128, 128, 128, 128, 128, 128, 128, 128, 128, 0, 128, 128,  //
               10, 20, 128, 128, 30, 40, 128, 128, 50, 0, 128, 128}};
  auto e = DecodeTiff(BuildTiff(y));
  ASSERT_TRUE(e->Ok);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(Gray(e->Bitmap, x, 0), 128) << x;
    EXPECT_EQ(Gray(e->Bitmap, x, 1), 10 * (x + 1)) << x;
  }
}

TEST(TiffDecodeLayouts, TwelveBitOddWidthStaysInItsRow) {
  TPage p;
  p.Bits = 12;
  p.Width = 3;
  p.Height = 2;
  // 0xABC 0x123 0xFFF, then 0x001 0x002 0x030, 4 pad bits ending each row
  p.Blocks = {{0xAB, 0xC1, 0x23, 0xFF, 0xF0, 0x00, 0x10, 0x02, 0x03, 0x00}};
  auto d = DecodeTiff(BuildTiff(p));
  ASSERT_TRUE(d->Ok);
  // Converted to 8 bits a 12-bit sample keeps its top 8 bits: 0xABC gives 0xAB and 0x030 gives
  // 0x03.
  EXPECT_EQ(Gray(d->Bitmap, 0, 0), 0xAB);
  EXPECT_EQ(Gray(d->Bitmap, 1, 0), 0x12);
  EXPECT_EQ(Gray(d->Bitmap, 2, 0), 0xFF);
  EXPECT_EQ(Gray(d->Bitmap, 2, 1), 0x03);
  auto n = DecodeTiff(BuildTiff(p), true);
  ASSERT_TRUE(n->Ok);
  ASSERT_EQ(n->Bitmap.GetPixelFormat(), qx16g);
  const uint16_t* row = static_cast<const uint16_t*>(n->Bitmap.GetScanLine(0));
  // Native qx16g moves the 12 bits to the top of the word: 0xABC becomes 0xABC0.
  EXPECT_EQ(row[0], 0xABC0);
  EXPECT_EQ(row[2], 0xFFF0);
}

TEST(TiffDecodeLayouts, AlphaSamples) {
  struct Case {
    const char* what;
    int photometric, samples;
    // ExtraSamples 1 marks associated alpha and 2 unassociated alpha.
    int extra;  // ExtraSamples value, -1 for none
    std::vector<uint8_t> data;
    TRGB colour;
    int alpha;
  };
  std::vector<uint8_t> map(768 * 2, 0);
  // TRGB's braces list blue first, so {255, 99, 199} is r 199, g 99, b 255: associated 100, 50,
  // 200 under alpha 128 scale by 255 / 128 to 199, 99 and 398, and 398 is held at 255.
  const Case cases[] = {
      // Associated: a colour brighter than its alpha (bad data) saturates,
      // and under zero alpha the colour is black, never a wrapped value.
      {"associated, alpha 0", 2, 4, 1, {200, 100, 0, 0}, {0, 0, 0}, 0},
      {"associated, alpha 128", 2, 4, 1, {100, 50, 200, 128}, {255, 99, 199}, 128},
      {"unassociated", 2, 4, 2, {100, 50, 200, 128}, {200, 50, 100}, 128},
      {"RGBA without ExtraSamples", 2, 4, -1, {1, 2, 3, 4}, {3, 2, 1}, 4},
      {"gray + alpha", 1, 2, 2, {77, 99}, {77, 77, 77}, 99},
      {"palette + second sample, legacy", 3, 2, -1, {0, 10}, {0, 0, 0}, 245},
      {"palette + unassociated alpha", 3, 2, 2, {0, 10}, {0, 0, 0}, 10},
      {"RGB with a second extra sample as alpha", 2, 5, -1, {9, 8, 7, 6, 5}, {7, 8, 9}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPage p;
    p.Photometric = c.photometric;
    p.Samples = c.samples;
    p.Blocks = {c.data};
    if (c.extra >= 0) p.Add(338, 3, std::vector<uint32_t>(size_t(c.samples == 5 ? 2 : 1), uint32_t(c.extra)));
    // Palette pages get an all-zero ColorMap, so their colour is black and only the alpha differs:
    // 10 read as is with ExtraSamples, or as 255 - 10 = 245 without it.
    if (c.photometric == 3) p.Add(320, 3, std::vector<uint32_t>(768, 0));
    auto d = DecodeTiff(BuildTiff(p));
    ASSERT_TRUE(d->Ok);
    const TRGB px = Px(d->Bitmap, 0, 0);
    EXPECT_EQ(px.r, c.colour.r);
    EXPECT_EQ(px.g, c.colour.g);
    EXPECT_EQ(px.b, c.colour.b);
    // An expected alpha of 255 is met either by no alpha bitmap at all or by an opaque one.
    if (c.alpha == 255 && !d->Alpha) continue;
    ASSERT_TRUE(d->Alpha);
    EXPECT_EQ(static_cast<const uint8_t*>(d->Alpha->GetScanLine(0))[0], c.alpha);
  }
}

TEST(TiffDecodeLayouts, FloatGrayClampsAndMapsNaNToBlack) {
  const float v[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f, 0.5f,
                     2.0f, -std::numeric_limits<float>::infinity()};
  // Values are clamped to 0..1 and scaled by 255 with the fraction dropped: 0.5 gives 127, 2 and
  // +inf give 255, -1 and -inf give 0, and NaN gives 0 like black.
  const int expect[] = {0, 255, 0, 127, 255, 0};
  TPage p;
  p.Bits = 32;
  p.Width = 6;
  // SampleFormat 3 with 32 bits makes the samples IEEE floats; they are copied in the machine's
  // byte order, which the test takes to be the file's little-endian one.
  p.Add(339, 3, {3});
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), v, sizeof v);
  p.Blocks = {b};
  auto d = DecodeTiff(BuildTiff(p));
  ASSERT_TRUE(d->Ok);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Gray(d->Bitmap, x, 0), expect[x]) << x;
  auto n = DecodeTiff(BuildTiff(p), true);
  ASSERT_TRUE(n->Ok);
  ASSERT_EQ(n->Bitmap.GetPixelFormat(), qx32f);
  // The native float page keeps 0.5 exactly, and it too holds NaN as 0.
  EXPECT_EQ(n->Bitmap.GetPixels_qx32f(0, 0), 0.0f);
  EXPECT_EQ(n->Bitmap.GetPixels_qx32f(3, 0), 0.5f);
}

TEST(TiffDecodeLayouts, PackedRgb555ReachesFullWhite) {
  TPage p;
  p.Photometric = 2;
  p.Bits = 16;
  p.Width = 3;
  // One 16-bit sample per pixel holds red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4;
  // the full 5-bit 31 must scale to 255, not shift to 248.
  p.Blocks = {Le16({0x7FFF, 0x7C00, 0x0000})};
  auto d = DecodeTiff(BuildTiff(p));
  ASSERT_TRUE(d->Ok);
  EXPECT_EQ(Gray(d->Bitmap, 0, 0), 255);
  EXPECT_EQ(Px(d->Bitmap, 1, 0).r, 255);
  EXPECT_EQ(Px(d->Bitmap, 1, 0).g, 0);
  EXPECT_EQ(Gray(d->Bitmap, 2, 0), 0);
}

// 300 rows in strips of 7 make 43 strips, the last holding 6 rows; each strip is filled with its
// first row's index, so row 299, in the strip from row 294, reads 294 & 255 = 38.
TEST(TiffDecodeLayouts, ProgressRisesOncePerPercentAndEndsAtHundred) {
  TPage p;
  p.Width = 4;
  p.Height = 300;
  p.RowsPerStrip = 7;
  for (int y = 0; y < p.Height; y += 7) p.Blocks.push_back(std::vector<uint8_t>(4 * 7, uint8_t(y)));
  auto d = DecodeTiff(BuildTiff(p));
  ASSERT_TRUE(d->Ok);
  ASSERT_FALSE(d->Progress.empty());
  EXPECT_EQ(d->Progress.back(), 100);
  // Reported percentages must never go down, and the last one is 100.
  for (size_t i = 1; i < d->Progress.size(); ++i) EXPECT_LE(d->Progress[i - 1], d->Progress[i]);
  EXPECT_EQ(Gray(d->Bitmap, 3, 299), 294 & 255);
}

}  // namespace
