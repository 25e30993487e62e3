// Pixel-format conversions, dithering, the gray window, alpha merging and
// the format check, against independent references.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/stream.h"
#include "bitmap/bitmap.h"

namespace {

// A 24-bit image holding every colour of a coarse RGB lattice plus a gray ramp.
void ColourSweep(TQXBitmap& b) {
  std::vector<TRGB> c;
  // Steps of 17, 51 and 85 each divide 255, so every channel reaches both 0 and 255: 16 × 6 × 4 =
  // 384 lattice colours, then 256 grays, 640 in all.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int bl = 0; bl < 256; bl += 85) c.push_back(CreateRGB(uint8_t(r), uint8_t(g), uint8_t(bl)));
  for (int v = 0; v < 256; ++v) c.push_back(CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v)));
  // 640 colours fill 64 × 10 cells exactly, so the rounding up here and the c[0] padding below
  // only come into play if the lattice or ramp changes size.
  int w = 64, h = int((c.size() + 63) / 64);
  ASSERT_TRUE(b.Allocate(w, h, qx24RGB));
  for (size_t i = 0; i < size_t(w * h); ++i)
    b.SetPixels_qx24RGB(int(i % 64), int(i / 64), i < c.size() ? c[i] : c[0]);
}

// Both rows hold level x in column x; the tests read row 1 in the target format and row 0 after
// converting back, so either row can show a slip.
void GrayRamp(TQXBitmap& b) {
  ASSERT_TRUE(b.Allocate(256, 2, qx24RGB));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) b.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(x), uint8_t(x)));
}

// Returns the first name the shell resolves on the PATH (`command -v` exits 0 only then), or an
// empty string, which makes the caller skip.
std::string FindImageMagick() {
  for (const char* n : {"convert-im6.q16", "convert"}) {
    std::string cmd = std::string("command -v ") + n + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return n;
  }
  return {};
}

}  // namespace

// Each level of the ramp must land on its exact value in the target (16-bit as x × 257, so 255
// becomes 65535; float as x / 255), then come back unchanged in 24-bit.
TEST(BitmapConvert, GrayRampsThroughEveryGrayFormat) {
  TQXBitmap src;
  GrayRamp(src);
  struct Case { TQXPixelFormat pf; };
  for (TQXPixelFormat pf : {qx8g, qx16g, qx32f, qx48RGB, qx32RGB, qxCMYK, qx8p}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap b(src);
    b.SetPixelFormat(pf);
    ASSERT_EQ(b.GetPixelFormat(), pf);
    for (int x = 0; x < 256; ++x) {
      switch (pf) {
        case qx8g: EXPECT_EQ(b.GetPixels_qx8(x, 1), x); break;
        case qx16g: EXPECT_EQ(b.GetPixels_qx16g(x, 1), x * 257); break;
        case qx32f: EXPECT_NEAR(b.GetPixels_qx32f(x, 1), x / 255.0, 1e-6); break;
        case qx48RGB: EXPECT_EQ(b.GetPixels_qx48RGB(x, 1), (TRGB48{uint16_t(x * 257), uint16_t(x * 257), uint16_t(x * 257)})); break;
        case qx32RGB: EXPECT_EQ(b.GetPixels_qx32RGB(x, 1), CreateRGBA(uint8_t(x), uint8_t(x), uint8_t(x), 255)); break;
        // qxCMYK and qx8p get no per-level check in the target; only the return to 24-bit below
        // covers them.
        default: break;
      }
      // Ends the test at the first wrong level instead of printing up to 256 failures for one
      // format.
      if (HasFailure()) FAIL() << "at level " << x;
    }
    // And back: every level survives.
    b.SetPixelFormat(qx24RGB);
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(b.GetPixels_qx24RGB(x, 0), CreateRGB(uint8_t(x), uint8_t(x), uint8_t(x))) << x;
  }
  // Gray formats among themselves.
  TQXBitmap g(src);
  g.SetPixelFormat(qx8g);
  // One bitmap hops between gray formats, some more than once, so rounding at any hop would pile
  // up; a copy converted to qx8g after each hop must still be the exact ramp.
  for (TQXPixelFormat pf : {qx16g, qx32f, qx8g, qx32f, qx16g, qx48RGB, qx16g, qx8g}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    g.SetPixelFormat(pf);
    TQXBitmap check(g);
    check.SetPixelFormat(qx8g);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(check.GetPixels_qx8(x, 0), x);
  }
}

// The sweep goes into each format and back to 24-bit: 48-bit and 32-bit must be lossless, CMYK may
// move a channel by at most 2 levels.
TEST(BitmapConvert, ColourRoundTrips) {
  TQXBitmap src;
  ColourSweep(src);
  struct Case { TQXPixelFormat pf; int tolerance; };
  const Case cases[] = {{qx48RGB, 0}, {qx32RGB, 0}, {qxCMYK, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QXPixelFormatName(c.pf));
    TQXBitmap b(src);
    b.SetPixelFormat(c.pf);
    b.SetPixelFormat(qx24RGB);
    int worst = 0;
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) {
        TRGB a = src.GetPixels_qx24RGB(x, y), e = b.GetPixels_qx24RGB(x, y);
        // The largest absolute channel difference over every pixel of the sweep.
        worst = std::max({worst, std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b)});
      }
    EXPECT_LE(worst, c.tolerance);
  }
  // 8-bit L*a*b* cannot hold every sRGB colour exactly (near-zero channels
  // move by several levels), so its round trip is judged in L*a*b*: the
  // decoded colour encodes back to the same values, and grays come back exact.
  TQXBitmap lab(src);
  lab.SetPixelFormat(qxCIELab);
  TQXBitmap back(lab);
  back.SetPixelFormat(qx24RGB);
  for (int y = 0; y < src.GetHeight(); ++y)
    for (int x = 0; x < src.GetWidth(); ++x) {
      // Encoding the decoded colour again must land within one unit of each stored L*a*b* value.
      TCIELab l = lab.GetPixels_qxCIELab(x, y), again = RGB2CIELab(back.GetPixels_qx24RGB(x, y));
      ASSERT_LE(std::abs(l.l - again.l), 1);
      ASSERT_LE(std::abs(l.a - again.a), 1);
      ASSERT_LE(std::abs(l.b - again.b), 1);
      TRGB c = src.GetPixels_qx24RGB(x, y);
      // Gray pixels of the sweep (the whole second part) must also come back within one level in
      // RGB.
      if (c.r == c.g && c.g == c.b) {
        ASSERT_LE(std::abs(back.GetPixels_qx24RGB(x, y).r - c.r), 1);
      }
    }
}

TEST(BitmapConvert, RulesOfTheTable) {
  TQXBitmap b(1, 1, qx24RGB);
  b.SetPixels_qx24RGB(0, 0, CreateRGB(200, 100, 50));
  struct Case { TQXPixelFormat pf; };
  {
    TQXBitmap g(b);
    g.SetPixelFormat(qx8g);
    // The weights add to 100, so white stays 255; here (4200 + 7100 + 400) / 100 = 117.
    EXPECT_EQ(g.GetPixels_qx8(0, 0), (200 * 21 + 100 * 71 + 50 * 8) / 100);
  }
  {
    TQXBitmap g(b);
    g.SetPixelFormat(qx16g);
    // The weights add to 257000 = 257 × 1000, so white maps to 65535; here 30184650 / 1000 =
    // 30184, the same share as 117 of 255.
    EXPECT_EQ(g.GetPixels_qx16g(0, 0), (200 * 54484 + 100 * 183241 + 50 * 19275) / 1000);
  }
  {
    TQXBitmap g(b);
    g.SetPixelFormat(qx32f);
    // The Rec. 709 luma weights, summing to 1: (42.52 + 71.52 + 3.61) / 255 ≈ 0.461.
    EXPECT_NEAR(g.GetPixels_qx32f(0, 0), (200 * 0.2126 + 100 * 0.7152 + 50 * 0.0722) / 255, 1e-6);
  }
  {
    TQXBitmap k(b);
    k.SetPixelFormat(qxCMYK);
    // Each channel is scaled by the largest one, which goes into K: red 200 becomes 255, green 100
    // × 255 / 200 = 127 and blue 63, both truncated.
    EXPECT_EQ(k.GetPixels_qxCMYK(0, 0), (TCMYK{255, 100 * 255 / 200, 50 * 255 / 200, 200}));
  }
  // 48 -> 24 keeps the high byte of each word.
  TQXBitmap w(2, 1, qx48RGB);
  // 0x12FF gives 0x12, not 0x13: the low byte is dropped, not rounded.
  w.SetPixels_qx48RGB(0, 0, TRGB48{0x12FF, 0x3400, 0xFF01});
  w.SetPixels_qx48RGB(1, 0, TRGB48{0x00FF, 0xFFFF, 0x8080});
  w.SetPixelFormat(qx24RGB);
  EXPECT_EQ(w.GetPixels_qx24RGB(0, 0), CreateRGB(0x12, 0x34, 0xFF));
  EXPECT_EQ(w.GetPixels_qx24RGB(1, 0), CreateRGB(0x00, 0xFF, 0x80));
  // 16g -> 24 likewise.
  TQXBitmap s(1, 1, qx16g);
  s.SetPixels_qx16g(0, 0, 0xAB12);
  s.SetPixelFormat(qx24RGB);
  EXPECT_EQ(s.GetPixels_qx24RGB(0, 0), CreateRGB(0xAB, 0xAB, 0xAB));
  // Known CIE L*a*b* values of sRGB red and white (D65).
  EXPECT_EQ(RGB2CIELab(CreateRGB(255, 0, 0)), (TCIELab{136, 80, 67}));
  // Neutral colours have a and b at 0; L spans the whole byte, 0 for black and 255 for white.
  EXPECT_EQ(RGB2CIELab(CreateRGB(255, 255, 255)), (TCIELab{255, 0, 0}));
  EXPECT_EQ(RGB2CIELab(CreateRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
  // Bilevel to everything.
  TQXBitmap bw(2, 1, qx1g);
  // A set bilevel pixel is white and a clear one black, in every target format.
  bw.SetPixels_qx1g(0, 0, true);
  bw.SetPixels_qx1g(1, 0, false);
  for (TQXPixelFormat pf : {qx8p, qx8g, qx16g, qx32f, qx48RGB, qx32RGB, qx24RGB}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap t(bw);
    t.SetPixelFormat(pf);
    EXPECT_EQ(t.GetPixels(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(t.GetPixels(1, 0), CreateRGB(0, 0, 0));
    if (pf == qx8p) {
      // In the palette format the white pixel is palette index 1.
      EXPECT_EQ(t.GetPixels_qx8(0, 0), 1);
    }
    if (pf == qx32RGB) {
      EXPECT_EQ(t.GetPixels_qx32RGB(1, 0).a, 255);
    }
  }
}

// Black has no nonzero largest channel to scale by; the result expected for it is C, M and Y at
// 255 with K at 0, and converting back must give black again.
TEST(BitmapConvert, BlackToCMYKIsDefined) {
  TQXBitmap b(3, 1, qx24RGB);
  b.Fill(double(clBlack));
  b.SetPixelFormat(qxCMYK);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixels_qxCMYK(x, 0), (TCMYK{255, 255, 255, 0}));
  b.SetPixelFormat(qx24RGB);
  EXPECT_EQ(b.GetPixels_qx24RGB(1, 0), CreateRGB(0, 0, 0));
}

TEST(BitmapConvert, CMYKMatchesImageMagick) {
  std::string im = FindImageMagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick not installed";
  TQXBitmap src;
  ColourSweep(src);
  int w = src.GetWidth(), h = src.GetHeight();
  std::string dir = qx::SystemTempDir();
  std::string ppm, raw;
  // Only the path is kept: the descriptor is closed at once, and the stream and the converter
  // reopen the file by name.
  int fd = qx::CreateTempFile(dir, "qxcmyk-", ".ppm", ppm);
  ASSERT_GE(fd, 0);
  ::close(fd);
  fd = qx::CreateTempFile(dir, "qxcmyk-", ".raw", raw);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream f(ppm, std::ios::binary);
    // Binary PPM: the P6 header, then three bytes per pixel in row order, as read from the sweep.
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        TRGB c = src.GetPixels_qx24RGB(x, y);
        f.put(char(c.r)).put(char(c.g)).put(char(c.b));
      }
  }
  // The `cmyk:` output with 8-bit depth is raw bytes, four per pixel and no header, hence the size
  // check below.
  std::string cmd = im + " " + ppm + " -colorspace CMYK -depth 8 cmyk:" + raw;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(raw, std::ios::binary);
  std::vector<uint8_t> ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ::unlink(ppm.c_str());
  ::unlink(raw.c_str());
  ASSERT_EQ(ref.size(), size_t(w) * size_t(h) * 4);
  TQXBitmap ours(src);
  ours.SetPixelFormat(qxCMYK);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TCMYK c = ours.GetPixels_qxCMYK(x, y);
      const uint8_t* r = &ref[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // ImageMagick's values are the complements of the ones stored here (black is 0,0,0,255 there
      // and 255,255,255,0 here), so each is taken from 255 before comparing.
      worst = std::max({worst, std::abs(255 - c.c - r[0]), std::abs(255 - c.m - r[1]),
                        std::abs(255 - c.y - r[2]), std::abs(255 - c.k - r[3])});
    }
  EXPECT_LE(worst, 1);
}

TEST(BitmapConvert, FloatGrayIsClampedNotWrapped) {
  const float cases[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -3.0f, 1.0f, 0.5f, 2.0f};
  // NaN and everything at or below 0 give 0, everything at or above 1 gives 255; 0.5 × 255 = 127.5
  // truncates to 127.
  const uint8_t expect[] = {0, 255, 0, 255, 0, 255, 127, 255};
  for (TQXPixelFormat pf : {qx24RGB, qx8g, qx16g}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap b(8, 1, qx32f);
    for (int i = 0; i < 8; ++i) b.SetPixels_qx32f(i, 0, cases[i]);
    b.SetPixelFormat(pf);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(cases[i]);
      if (pf == qx16g) {
        // Only the high byte of the 16-bit level is compared, so the float scaling to 16 bits is
        // free in its low byte.
        EXPECT_EQ(b.GetPixels_qx16g(i, 0) >> 8, expect[i]);
      } else {
        EXPECT_EQ(b.GetPixels(i, 0).r, expect[i]);
      }
    }
  }
}

TEST(BitmapConvert, GrayWindow) {
  struct Case { double black, white; uint8_t in; uint8_t out; };
  // The last case: (0 − (−50)) / 450 × 255 ≈ 28.3, truncated to 28.
  const Case cases[] = {
      {0, 0, 77, 77},         // no window
      {100, 200, 50, 0},      // below the window
      {100, 200, 150, 127},   // Trunc(50 / 100 * 255)
      {100, 200, 250, 255},   // above
      {200, 100, 150, 150},   // White <= Black: no window
      {10, 10.5, 10, 0},      // a gap below one level
      {10, 10.5, 11, 255},    //   still clamped, never wrapped
      {-50, 400, 0, 28},      // a window past the byte range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.black) + ".." + std::to_string(c.white) + " g=" + std::to_string(c.in));
    TQXBitmap b(1, 1, qx8g);
    b.SetPixels_qx8(0, 0, c.in);
    b.SetBlackValue(c.black);
    b.SetWhiteValue(c.white);
    // The window is applied during the conversion, not when it is set.
    b.SetPixelFormat(qx24RGB);
    EXPECT_EQ(b.GetPixels_qx24RGB(0, 0).g, c.out);
    // After a valid window has been applied, both bounds read 0 again, so a second conversion
    // would not stretch the levels twice.
    if (c.white > c.black) {
      EXPECT_EQ(b.GetBlackValue(), 0);
      EXPECT_EQ(b.GetWhiteValue(), 0);
    }
  }
}

TEST(BitmapConvert, ToBilevel) {
  // Uniform gray equals the threshold: every pixel is white.
  TQXBitmap g(9, 4, qx24RGB);
  g.Fill(double(RGBToColor(128, 128, 128)));
  g.SetPixelFormat(qx1g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_TRUE(g.GetPixels_qx1g(x, y));

  // Threshold at the mean: a half-dark, half-light image splits there.
  TQXBitmap h(10, 2, qx8g);
  for (int x = 0; x < 10; ++x) {
    // Both rows are the same, so the mean is (20 + 220) / 2 = 120 whichever row is examined.
    h.SetPixels_qx8(x, 0, uint8_t(x < 5 ? 20 : 220));
    h.SetPixels_qx8(x, 1, uint8_t(x < 5 ? 20 : 220));
  }
  h.SetPixelFormat(qx1g);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(h.GetPixels_qx1g(x, 0), x >= 5) << x;

  // Ordered dither of a flat level follows the matrix.
  TQXBitmap o(8, 8, qx8g);
  o.Fill(100.0);
  // The dither method has to be set before the conversion that uses it.
  o.SetDefaultDitherMethod(qxOrdered);
  o.SetPixelFormat(qx1g);
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) white += o.GetPixels_qx1g(x, y);
  EXPECT_EQ(white, 25);  // entries below 100 shr 2 = 25
  EXPECT_TRUE(o.GetPixels_qx1g(0, 0));   // entry 0
  EXPECT_FALSE(o.GetPixels_qx1g(1, 0));  // entry 48

  // Error diffusion keeps the mean level.
  TQXBitmap d(64, 64, qx8g);
  d.Fill(64.0);
  d.SetDefaultDitherMethod(qxDithering);
  d.SetPixelFormat(qx1g);
  int on = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) on += d.GetPixels_qx1g(x, y);
  // 64 / 255 ≈ 0.251 of 4096 pixels is about 1028 white ones; 0.02 allows about 82 either way.
  EXPECT_NEAR(on / 4096.0, 64 / 255.0, 0.02);
}

// The destination keeps its own format and receives the source's pixels in it, along with the
// source's alpha.
TEST(BitmapConvert, CopyAndConvertFormatLeavesTheSourceAlone) {
  TQXBitmap src(4, 3, qx24RGB);
  src.Fill(double(RGBToColor(10, 20, 30)));
  src.SetPixelFormat(qxCMYK);
  src.SetAlpha(1, 1, 90);
  TCMYK before = src.GetPixels_qxCMYK(2, 2);
  TQXBitmap dst(4, 3, qx8g);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(src.GetPixelFormat(), qxCMYK);
  EXPECT_EQ(src.GetPixels_qxCMYK(2, 2), before);
  EXPECT_EQ(dst.GetPixels_qx8(2, 2), QXGray8(CMYK2RGB(before)));
  EXPECT_EQ(dst.GetAlpha(1, 1), 90);

  // Sizes that differ: nothing happens.
  TQXBitmap a(10, 10, qx8g), b(10, 11, qx8g);
  a.Fill(1.0);
  b.Fill(2.0);
  // Clearing the flag lets the test show that a refused copy touches nothing at all.
  b.SetModified(false);
  b.CopyAndConvertFormat(a);
  EXPECT_EQ(b.GetPixels_qx8(0, 0), 2);
  EXPECT_FALSE(b.GetModified());
}

TEST(BitmapAlpha, CreateMergeRemove) {
  TQXBitmap b(4, 2, qx24RGB);
  b.Fill(double(clBlack));
  EXPECT_FALSE(b.HasAlphaChannel());
  // Asking for the channel creates it: an 8-bit gray bitmap, fully opaque, that owns no alpha of
  // its own.
  TQXBitmap* a = b.GetAlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->GetIsAlpha());
  EXPECT_EQ(a->GetPixelFormat(), qx8g);
  EXPECT_EQ(a->GetPixels_qx8(3, 1), 255);
  EXPECT_TRUE(a->GetFull());
  EXPECT_EQ(a->GetAlphaChannel(), nullptr);  // an alpha bitmap has none of its own
  b.SetAlpha(0, 0, 128);
  b.SetAlpha(1, 0, 0);
  // Two pixels below 255 are enough for the channel to stop counting as full.
  EXPECT_FALSE(a->GetFull());
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_FALSE(b.HasAlphaChannel());
  // 255 + ((0 - 255) * (128 shl 10)) shr 18 = 127
  EXPECT_EQ(b.GetPixels_qx24RGB(0, 0), CreateRGB(127, 127, 127));
  EXPECT_EQ(b.GetPixels_qx24RGB(1, 0), CreateRGB(255, 255, 255));
  // Full opacity leaves at most one unit of the background in.
  EXPECT_EQ(b.GetPixels_qx24RGB(2, 0), CreateRGB(0, 0, 0));

  // Without merge the pixels stay.
  TQXBitmap c(2, 2, qx24RGB);
  c.Fill(double(clRed));
  c.AlphaFill(0);
  c.RemoveAlphaChannel(false);
  EXPECT_EQ(c.GetPixels_qx24RGB(1, 1), CreateRGB(255, 0, 0));

  // Detach, replace, resample.
  TQXBitmap d(4, 4, qx8g);
  // Detaching with true hands back an owning pointer and leaves the bitmap without alpha until it
  // is replaced.
  auto own = d.DetachAlphaChannel(true);
  ASSERT_TRUE(own);
  EXPECT_FALSE(d.HasAlphaChannel());
  own->SetPixels_qx8(3, 3, 9);
  d.ReplaceAlphaChannel(std::move(own));
  EXPECT_EQ(d.GetAlpha(3, 3), 9);
  d.GetAlphaChannel()->Resize(2, 2);
  // Syncing returns the resized channel to the bitmap's own 4 × 4 size.
  d.SyncAlphaChannel();
  EXPECT_EQ(d.GetAlphaChannelOpt()->GetWidth(), 4);
  // Alpha follows format conversions.
  d.SetAlpha(0, 0, 33);
  d.SetPixelFormat(qx24RGB);
  EXPECT_EQ(d.GetAlpha(0, 0), 33);
}

TEST(BitmapCheckFormat, PreferenceLists) {
  struct Case { TQXPixelFormat from; TQXPixelFormatSet allowed; bool autoConvert; bool result; TQXPixelFormat to; };
  const Case cases[] = {
      {qx24RGB, {}, true, true, qx24RGB},
      {qx24RGB, {qx24RGB, qx8g}, true, true, qx24RGB},
      {qx24RGB, {qx8g, qx16g}, false, false, qx24RGB},
      {qx24RGB, {qx8g, qx16g}, true, true, qx16g},
      {qx1g, {qx24RGB, qx32f}, true, true, qx32f},
      {qx48RGB, {qx8p}, true, true, qx8p},        // not listed: from qx32RGB downwards
      {qx32RGB, {qx1g, qx32f}, true, true, qx32f},  // falls back, highest ordinal first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(QXPixelFormatName(c.from)) + " -> " + QXPixelFormatName(c.to));
    TQXBitmap b(3, 3, c.from);
    b.Fill(0.0);
    EXPECT_EQ(b.CheckFormat(c.allowed, c.autoConvert), c.result);
    EXPECT_EQ(b.GetPixelFormat(), c.to);
  }
}

TEST(BitmapConvert, RowKernelsAgreeWithThePixelRulesAtEveryWidth) {
  // Widths around the 16-pixel steps of the vector kernels.
  for (int w : {1, 15, 16, 17, 37, 100}) {
    TQXBitmap src(w, 3, qx24RGB);
    uint32_t seed = uint32_t(w) * 7919u;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) {
        // A linear congruential step gives each width its own repeatable pseudo-random colours.
        seed = seed * 1664525u + 1013904223u;
        src.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
      }
    for (TQXPixelFormat pf : {qx8g, qx16g, qx32f, qxCMYK, qx48RGB, qxCIELab, qx32RGB}) {
      SCOPED_TRACE(std::string(QXPixelFormatName(pf)) + " w=" + std::to_string(w));
      TQXBitmap rows(src);
      rows.SetPixelFormat(pf);
      TQXBitmap pixels(w, 3, pf);
      pixels.Fill(0.0);  // qx32RGB: alpha 255, which SetPixels keeps
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) pixels.SetPixels(x, y, src.GetPixels_qx24RGB(x, y));
      // Only the pixel bytes of a row are compared, so any padding past them may differ.
      int64_t bytes = (int64_t(w) * QXBitsPerPixel(pf)) / 8;
      for (int y = 0; y < 3; ++y)
        ASSERT_EQ(std::memcmp(rows.GetScanLine(y), pixels.GetScanLine(y), size_t(bytes)), 0) << "row " << y;
    }
  }
}

TEST(BitmapConvert, LargeImagesWrittenAroundTheCachesAreRight) {
  // Targets past 16 MiB are written with streaming stores after an aligned
  // head; rows of these widths start at every 16-byte phase.
  struct Case { TQXPixelFormat pf; int w, h; };
  // 2390 × 2500 × 4 = 23,900,000 bytes and 4194 × 4100 = 17,195,400 bytes, both past 16 MiB
  // (16,777,216), as checked below.
  for (const Case c : {Case{qx32RGB, 2390, 2500}, Case{qx8g, 4194, 4100}}) {
    SCOPED_TRACE(QXPixelFormatName(c.pf));
    TQXBitmap src(c.w, c.h, qx24RGB);
    ASSERT_FALSE(src.IsEmpty());
    for (int y = 0; y < c.h; ++y) {
      auto* p = static_cast<uint8_t*>(src.GetScanLine(y));
      // A byte pattern that differs by position and row, written straight into the scan lines, so
      // a shifted or swapped byte shows up.
      for (int i = 0; i < c.w * 3; ++i) p[i] = uint8_t(i * 31 + y * 17);
    }
    TQXBitmap dst(c.w, c.h, c.pf);
    ASSERT_GT(dst.GetImageSize(), int64_t(16) << 20);
    dst.CopyAndConvertFormat(src);
    // Only the first 40 rows are compared, which keeps the test short while still covering the
    // head of the target.
    for (int y = 0; y < 40; ++y) {
      const auto* s = static_cast<const TRGB*>(src.GetScanLine(y));
      const auto* d = static_cast<const uint8_t*>(dst.GetScanLine(y));
      for (int x = 0; x < c.w; ++x) {
        if (c.pf == qx32RGB) {
          TRGBA v;
          std::memcpy(&v, d + 4 * x, 4);
          ASSERT_EQ(v, (TRGBA{s[x].b, s[x].g, s[x].r, 255})) << x << "," << y;
        } else {
          ASSERT_EQ(d[x], QXGray8(s[x])) << x << "," << y;
        }
      }
    }
  }
}
